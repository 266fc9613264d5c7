// Helpers of the validation tests: a document validated against a fixture
// schema through the validator entry, and its findings as a short text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/base/process_locks.h"
#include "server/xml/schema_cache.h"
#include "server/xml/schema_errors.h"
#include "server/xml/schema_tables.h"
#include "tests/schema/schema_kit.h"
#include "tests/xml/xml_support.h"

namespace validate_kit {

// A fixture schema of tests/schema/data/validate.
inline std::string fixture(const std::string& name) {
    return schema_kit::dataDir() + "/validate/" + name;
}

struct Outcome {
    int result = -1;
    SchemaErrorList errors;
    std::string text;     // the error text for the caller
    xmltest::Parsed doc;  // holds the nodes the errors point to

    // The error codes in list order, joined by ",".
    std::string codes() const {
        std::string out;
        for (const CSchemaValidateError& error : errors) {
            if (!out.empty())
                out += ",";
            out += std::to_string(error.code);
        }
        return out;
    }
    // The explanation of error i.
    std::string explanation(size_t i) const {
        vxstring out;
        if (i < errors.size())
            errors[i].explain(out);
        return std::string(out);
    }
};

inline void prepare() {
    ASSERT_TRUE(createProcessLocks());
    registerSchemaBuiltins();
}

// The document (parsed with namespaces) against the schema file, without a
// page to report to; `errors` starts as given.
inline Outcome validate(const std::string& schemaPath, const std::string& document, int lenient = 0,
                        SchemaErrorList errors = SchemaErrorList()) {
    prepare();
    Outcome out;
    out.errors = std::move(errors);
    out.doc = xmltest::parse(document, true);
    EXPECT_TRUE(out.doc.error.empty()) << out.doc.error;
    if (!out.doc.error.empty())
        return out;
    vxstring text;
    out.result = validateAgainstSchema(nullptr, out.doc.root(), schemaPath.c_str(), lenient,
                                       out.errors, text, 0);
    out.text = std::string(text);
    return out;
}

// A row of a table: document, lenient, result, codes.
struct Case {
    const char* document;
    int lenient;
    int result;
    const char* codes;
};

inline void expectCases(const std::string& schema, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Outcome out = validate(fixture(schema), c.document, c.lenient);
        EXPECT_EQ(out.result, c.result) << c.document << " lenient " << c.lenient << " -> "
                                        << out.codes() << " " << out.explanation(0);
        EXPECT_EQ(out.codes(), c.codes)
            << c.document << " lenient " << c.lenient << " " << out.explanation(0);
    }
}

}  // namespace validate_kit

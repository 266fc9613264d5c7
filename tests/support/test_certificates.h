#pragma once
// Certificates made with openssl at test time for the HTTPS tests: a test
// CA and, signed by it, a certificate for "localhost" and 127.0.0.1 and one
// for another name; and a certificate for "localhost" from a CA the client
// does not know. Each certificate's key lies beside it (<name>.key).

#include <string>

namespace zarvtest {

struct TestCertificates {
    std::string folder;
    std::string caFile;     // the test CA's certificate
    std::string localhost;  // localhost and 127.0.0.1, from the test CA
    std::string otherName;  // "other.example", from the test CA
    std::string unknownCa;  // localhost, from a CA nobody trusts

    static std::string keyOf(const std::string& certificate);
};

// Puts the files in `folder` (which must exist); false with *why set when
// openssl fails. openssl makes them once a day per build tree (in
// <build>/test-certificates/), as each set cost about 0.7 s of CPU in eight
// processes; every test then takes a copy of its own.
bool makeTestCertificates(const std::string& folder, TestCertificates* out, std::string* why);

}  // namespace zarvtest

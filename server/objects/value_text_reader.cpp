#include "server/objects/value_text_reader.h"

#include <cstdlib>
#include <cstring>

#include "server/core/base/zarv_object.h"

CZarvObject* deserializeObjectValue(char*& cursor, int depth) {
    CZarvObject reader;
    return reader.deserialize(cursor, depth);
}

int parseObjectField(char*& cursor, CZarvObject*& object, int depth) {
    object = nullptr;
    if (*cursor == '1') {
        char* start = cursor;
        ++cursor;
        object = deserializeObjectValue(cursor, depth);
        if (!object) {
            // A marker that promises an object whose form cannot be read leaves the
            // rest of the message misaligned: the whole read fails.
            cursor = start;
            return 0;
        }
        return 1;
    }
    // The no-object marker and its "&"; never past the end of the text.
    if (*cursor != '\0')
        ++cursor;
    if (*cursor == '&')
        ++cursor;
    return 1;
}

int parseArrayField(char*& cursor, ValueArray*& array, int depth) {
    char* start = cursor;
    char* amp = std::strchr(cursor, '&');
    if (!amp)
        return 0;
    long count = strtol(cursor, nullptr, 10);
    char* body = amp + 1;
    // Refuse before allocating anything: a negative count, a count the bytes
    // left cannot hold (every element is at least "n&"), too deep a nesting.
    if (count < 0 || depth >= kMaxValueNesting)
        return 0;
    if (count > 0 &&
        strnlen(body, 2 * static_cast<size_t>(count)) < 2 * static_cast<size_t>(count)) {
        return 0;
    }
    cursor = body;
    if (count == 0) {
        if (array)
            array->clear();
        return 1;
    }
    if (!array)
        array = new ValueArray;
    if (array->size() > static_cast<size_t>(count))
        array->resize(static_cast<size_t>(count));
    // Elements are added as they are read, so memory follows the bytes actually
    // consumed rather than the counts the text claims at every nesting level.
    for (long i = 0; i < count; ++i) {
        if (static_cast<size_t>(i) == array->size())
            array->emplace_back();
        if (!deserializeValue(cursor, (*array)[static_cast<size_t>(i)], depth + 1)) {
            cursor = start;
            return 0;
        }
    }
    return 1;
}

int deserializeValue(char*& cursor, CScriptValue& value, int depth) {
    char* start = cursor;
    char* amp = std::strchr(cursor, '&');
    if (!amp)
        return 0;
    long code = strtol(cursor, nullptr, 10);
    if (code != VT_INT && code != VT_DOUBLE && code != VT_STRING && code != VT_OBJECT &&
        code != VT_ARRAY) {
        return 0;
    }
    cursor = amp + 1;
    int ok = 0;
    switch (code) {
        case VT_INT: {
            int i = 0;
            ok = parseIntField(cursor, i);
            if (ok)
                value.setInt(i);
            break;
        }
        case VT_DOUBLE: {
            double d = 0.0;
            ok = parseDoubleField(cursor, d);
            if (ok)
                value.setDouble(d);
            break;
        }
        case VT_STRING: {
            vxstring text;
            ok = parseTextField(cursor, text);
            value.setString(text);
            break;
        }
        case VT_OBJECT: {
            CZarvObject* object = nullptr;
            ok = parseObjectField(cursor, object, depth);
            if (ok)
                value.setObject(object);
            break;
        }
        case VT_ARRAY:
            ok = parseArrayField(cursor, value.m_array, depth);
            value.m_type = VT_ARRAY;
            break;
    }
    if (!ok)
        cursor = start;
    return ok;
}

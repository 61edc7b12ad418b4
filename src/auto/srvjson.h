#pragma once
// The JSON of served requests: a parser for one request line and the
// pieces that write the answers. A request comes from whoever holds the
// other end of the pipe or socket, so the parser takes any bytes: it
// refuses what is not one JSON value of bounded depth and size with a short
// reason, and never reads past the length it was given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int SRV_JSON_DEPTH_MAX = 16;          // arrays and objects inside each other
constexpr int SRV_JSON_VALUES_MAX = 4096;       // values in one request
constexpr size_t SRV_JSON_NUMBER_MAX = 40;      // characters of one number

struct SrvJsonMember;

struct SrvJson {
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    bool flag = false;          // Bool
    double number = 0;          // Number
    std::string text;           // String: UTF-8; Number: as written
    std::vector<SrvJson> items;                             // Array
    std::vector<SrvJsonMember> members;     // Object, in order

    // The member of an object by key (the last one when repeated), or null.
    const SrvJson* get(const char* key) const;
};

struct SrvJsonMember {
    std::string key;
    SrvJson value;
};

// Parses one value that fills text[0..length) (white space around it
// allowed). 0, or -1 with the reason in *error.
int srvJsonParse(const char* text, size_t length, SrvJson& out, std::string* error);

// Appends a value as JSON (numbers as they were written).
void srvJsonWrite(std::string& out, const SrvJson& value);
// Appends a UTF-8 text as a JSON string.
void srvJsonString(std::string& out, const std::string& utf8);
// Appends Windows-1252 bytes (the display character set) as a JSON string
// of their Unicode characters.
void srvJsonCp1252(std::string& out, const char* bytes, size_t length);
// A UTF-8 text as Windows-1252 bytes; false when a character has no byte
// there.
bool srvUtf8ToCp1252(const std::string& utf8, std::string& out);

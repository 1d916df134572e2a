#pragma once
#include <string>
#include <vector>

// application/x-www-form-urlencoded bodies, decoded byte for byte ('+' is a blank, %XX a byte;
// a '%' not followed by two hex digits stays as it is).
namespace vendor {

std::string percentDecode(const std::string &text);
// The value of a hex digit, or -1.
int hexValue(char c);

class Form
{
public:
    explicit Form(const std::string &body);
    // The first field of that name, decoded once; empty when absent.
    std::string value(const std::string &name) const;
    bool has(const std::string &name) const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

} // namespace vendor

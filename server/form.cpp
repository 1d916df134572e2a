/*
 * Parses a URL-encoded form body into name/value pairs kept in body order; value returns the first
 * match and has tells an absent field from an empty one.
 */
#include "form.h"

namespace vendor {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // Reached only when two hex digits follow the '%'; otherwise the '%' is copied
            // literally, e.g. "50%" stays as is while "%41" gives 'A'.
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Form::Form(const std::string &body)
{
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string part = body.substr(start, end - start);
        // Empty parts from "&&" or a trailing '&' are skipped; a part without '=' becomes a field
        // with an empty value, e.g. "a=1&&b" gives (a,1) and (b,"").
        if (!part.empty()) {
            const size_t eq = part.find('=');
            if (eq == std::string::npos)
                fields_.emplace_back(percentDecode(part), std::string());
            else
                fields_.emplace_back(percentDecode(part.substr(0, eq)), percentDecode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
}

std::string Form::value(const std::string &name) const
{
    for (const auto &f : fields_)
        if (f.first == name)
            return f.second;
    return {};
}

bool Form::has(const std::string &name) const
{
    for (const auto &f : fields_)
        if (f.first == name)
            return true;
    return false;
}

} // namespace vendor

// The server's form decoding as the catalogue uses it (the keyword decoded twice, then GBK),
// and the download tokens read from request paths.
#include "form.h"
#include "token.h"
#include "util/gbk.h"
#include "util/text.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string body(reinterpret_cast<const char *>(data), size);
    const vendor::Form form(body);
    const std::string once = form.value("keyword");
    const std::string twice = vendor::percentDecode(once);
    if (twice.size() > once.size() || once.size() > body.size())
        abort(); // decoding never grows a text
    (void)lexorin::trimText(lexorin::fromGbk(QByteArray::fromStdString(twice)));
    (void)form.has("selid");

    vendor::Grant g;
    (void)vendor::checkToken("fuzz-secret", body, vendor::Purpose::Files, 1700000000, &g);
    // A token made for fields the server can issue (no line breaks: account names and library
    // ids are checked before a token is made) must check and give back the same grant.
    auto field = [](std::string s, size_t n) {
        s = s.substr(0, n);
        for (char &c : s)
            if (c == '\n')
                c = ' ';
        return s;
    };
    vendor::Grant made{field(once, 40), field(twice, 10), 1700000600, vendor::Purpose::Files};
    const std::string t = vendor::makeToken("fuzz-secret", made);
    vendor::Grant back;
    if (vendor::checkToken("fuzz-secret", t, vendor::Purpose::Files, 1700000000, &back) != vendor::TokenState::Valid
        || back.account != made.account || back.libId != made.libId
        || vendor::checkToken("fuzz-secret", t, vendor::Purpose::Descriptor, 1700000000, &back) != vendor::TokenState::Bad)
        abort();
    return 0;
}

/*
 * Checks how an NSURL is built from a scheme, host and path, and how its text is parsed back. The
 * first test sends each host through both directions, so writer and parser must agree on
 * percent-encoding. The second covers a missing host, path encoding and schemes that are refused.
 * The last feeds the parser text it must turn down with nil rather than repair.
 */
#include <Foundation/NSURL.h>

#include <gtest/gtest.h>

#include <string>

namespace {

NSString* str(std::string_view text) { return NSString::stringWithStdString(text); }

// Holds the reference that alloc/init hands to the caller and releases it at scope end. Results of
// URLWithString are not wrapped, since the caller does not own them.
struct OwnedURL {
    explicit OwnedURL(NSURL* u) : url(u) { }
    ~OwnedURL() { objc_release(reinterpret_cast<id>(url)); }
    NSURL* url;
};

TEST(URL, HostIsWrittenPlainOrEncodedAndReadsBack)
{
    struct Case {
        std::string host;
        std::string text;
    };
    // Bytes outside the plain set become % and two upper-case hex digits, one escape per byte: é
    // is C3 A9 in UTF-8, so it gives %C3%A9. The NUL case passes its length, 3, because a plain
    // literal would end at the NUL.
    const Case cases[] = {
        { "abc", "InkWisp://abc/act.html" },
        { "com.example.App-2_x~y", "InkWisp://com.example.App-2_x~y/act.html" },
        { "a/b", "InkWisp://a%2Fb/act.html" },
        { "a?b", "InkWisp://a%3Fb/act.html" },
        { "a#b", "InkWisp://a%23b/act.html" },
        { "a@b", "InkWisp://a%40b/act.html" },
        { "a:80", "InkWisp://a%3A80/act.html" },
        { "a b", "InkWisp://a%20b/act.html" },
        { "100%", "InkWisp://100%25/act.html" },
        { "a\nb\x01", "InkWisp://a%0Ab%01/act.html" },
        { std::string("a\0b", 3), "InkWisp://a%00b/act.html" },
        { "del\x7f", "InkWisp://del%7F/act.html" },
        { "caf\xc3\xa9", "InkWisp://caf%C3%A9/act.html" },
        { "../evil", "InkWisp://..%2Fevil/act.html" },
    };
    for (const Case& c : cases) {
        AutoreleaseScope scope;
        OwnedURL made(NSURL::alloc()->initWithScheme_host_path(NSSTR("InkWisp"), str(c.host), NSSTR("/act.html")));
        ASSERT_NE(made.url, nullptr) << c.host;
        EXPECT_EQ(made.url->absoluteString()->str(), c.text) << c.host;
        EXPECT_EQ(made.url->host()->str(), c.host);

        NSURL* parsed = NSURL::URLWithString(made.url->absoluteString());
        ASSERT_NE(parsed, nullptr) << c.text;
        EXPECT_EQ(parsed->scheme()->str(), "InkWisp");
        EXPECT_EQ(parsed->host()->str(), c.host) << c.text;
        EXPECT_EQ(parsed->path()->str(), "/act.html");
    }
}

TEST(URL, NilHostEmptyHostAndPathEncoding)
{
    AutoreleaseScope scope;
    OwnedURL noHost(NSURL::alloc()->initWithScheme_host_path(NSSTR("InkWisp"), nullptr, NSSTR("/act.html")));
    EXPECT_EQ(noHost.url->absoluteString()->str(), "InkWisp:///act.html");
    EXPECT_EQ(noHost.url->host(), nullptr);
    EXPECT_EQ(NSURL::URLWithString(NSSTR("InkWisp:///act.html"))->host(), nullptr);

    // The path gains its missing leading slash, and its inner slash stays plain, whereas a slash
    // in a host becomes %2F.
    OwnedURL path(NSURL::alloc()->initWithScheme_host_path(NSSTR("InkWisp"), NSSTR("abc"), NSSTR("a b/c?d#e")));
    EXPECT_EQ(path.url->absoluteString()->str(), "InkWisp://abc/a%20b/c%3Fd%23e");
    EXPECT_EQ(NSURL::URLWithString(path.url->absoluteString())->path()->str(), "/a b/c?d#e");

    // Parsing also takes lower-case hex digits, though writing produces upper case.
    EXPECT_EQ(NSURL::URLWithString(NSSTR("InkWisp://a%2fb/act.html"))->host()->str(), "a/b");
    EXPECT_EQ(NSURL::alloc()->initWithScheme_host_path(NSSTR("Ink:Wisp"), NSSTR("abc"), NSSTR("/")), nullptr);
    EXPECT_EQ(NSURL::alloc()->initWithScheme_host_path(nullptr, NSSTR("abc"), NSSTR("/")), nullptr);
}

TEST(URL, TextNotOfTheFormGivesNil)
{
    // In order: a missing "://", an empty scheme, a scheme starting with a digit, reserved
    // characters or a space left raw, then escapes that are not hex or are cut short.
    const char* texts[] = {
        "abc",
        "InkWisp:/abc/act.html",
        "://abc/act.html",
        "1nk://abc/act.html",
        "InkWisp://a:80/act.html",
        "InkWisp://user@abc/act.html",
        "InkWisp://abc/act.html?x=1",
        "InkWisp://abc/act.html#top",
        "InkWisp://a b/act.html",
        "InkWisp://%zz/act.html",
        "InkWisp://abc%4",
        "InkWisp://abc/%",
    };
    AutoreleaseScope scope;
    for (const char* text : texts)
        EXPECT_EQ(NSURL::URLWithString(NSSTR(text)), nullptr) << text;
    EXPECT_EQ(NSURL::URLWithString(nullptr), nullptr);
}

} // namespace

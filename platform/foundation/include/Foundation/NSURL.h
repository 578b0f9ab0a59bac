// NSURL: scheme://host/path. The host and path are kept as given and
// percent-encoded when the URL text is formed, so no byte of them can act
// as a separator (`/ ? # @ :`, space, control bytes, '%').
//
// Encoding, as %XX with upper-case hex digits:
// - host: every byte but letters, digits and - . _ ~ (an ordinary bundle
//   identifier such as "com.example.app" is therefore written unchanged);
// - path: the same, except that '/' is kept.
// The scheme must be a letter followed by letters, digits, + - or '.'.
#pragma once

#include <Foundation/NSString.h>

class NSURL : public NSObject {
    OBJC_INTERFACE(NSURL)
public:
    // Owned by the caller. A nil host gives a URL with an empty host
    // ("InkWisp:///act.html"); a path not starting with '/' gets one. nil
    // (and the receiver released) for a missing or malformed scheme.
    NSURL* initWithScheme_host_path(const NSString* scheme, const NSString* host, const NSString* path);
    // Parses scheme://host/path with the host and path percent-decoded;
    // autoreleased. nil when the text is not of that form: no "://", a bad
    // scheme, a query or fragment, a bad %XX escape, or a raw byte that the
    // encoding above would have escaped (a raw ':' or '@' in the host). An
    // empty host gives host() nil.
    static NSURL* URLWithString(const NSString* text);

    NSString* scheme() const { return scheme_; }
    // Decoded.
    NSString* host() const { return host_; }
    NSString* path() const { return path_; }
    // The whole URL as text, encoded. Autoreleased.
    NSString* absoluteString() const;

private:
    ~NSURL();
    NSString* scheme_ = nullptr;
    NSString* host_ = nullptr;
    NSString* path_ = nullptr;
};

// NSURL: scheme://host/path. The host and path are kept as given and
// percent-encoded when the URL text is formed, so no byte of them can act
// as a separator (`/ ? # @ :`, space, control bytes, '%').
#pragma once

#include <Foundation/NSString.h>

class NSURL : public NSObject {
    OBJC_INTERFACE(NSURL)
public:
    // Owned by the caller. A nil host gives a URL with an empty host.
    NSURL* initWithScheme_host_path(const NSString* scheme, const NSString* host, const NSString* path);
    // Parses scheme://host/path; nil when the text is not of that form.
    static NSURL* URLWithString(const NSString* text);

    NSString* scheme() const { return scheme_; }
    // Decoded.
    NSString* host() const { return host_; }
    NSString* path() const { return path_; }
    // The whole URL as text, encoded.
    NSString* absoluteString() const;

private:
    ~NSURL();
    NSString* scheme_ = nullptr;
    NSString* host_ = nullptr;
    NSString* path_ = nullptr;
};

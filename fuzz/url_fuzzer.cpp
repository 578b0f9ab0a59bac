// URLs the drawing panel is handed: parsed as the panel parses them, and
// judged as it judges the host. A host the panel would act on must make
// the same URL again when the trigger builds it from scheme, host and path.
#include "FuzzSupport.h"

#include "AppInfo.h"

#include <Foundation/Foundation.h>

#include <InkwispConstants.h>

#include <string>
#include <strings.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AutoreleaseScope scope;
    std::string text(reinterpret_cast<const char*>(data), size);
    NSURL* url = NSURL::URLWithString(NSString::stringWithStdString(text));
    if (!url)
        return 0;
    FUZZ_CHECK(url->scheme() != nullptr, "a parsed URL has no scheme");
    std::string host = url->host() ? url->host()->str() : std::string();
    if (strcasecmp(url->scheme()->UTF8String(), inkwisppanelscheme) != 0 || !simdev::isPlainBundleIdentifier(host))
        return 0;

    FUZZ_CHECK(host.find('/') == std::string::npos && host.find("..") == std::string::npos && host[0] != '.',
               "the panel would act on a host that is not a plain identifier");
    NSURL* built = NSURL::alloc()->initWithScheme_host_path(NSSTR(inkwisppanelscheme), url->host(), NSSTR("/act.html"));
    FUZZ_CHECK(built != nullptr, "the trigger cannot build a URL for a host the panel accepts");
    NSURL* again = NSURL::URLWithString(built->absoluteString());
    FUZZ_CHECK(again && again->host() && again->host()->str() == host, "the built URL names another host");
    FUZZ_CHECK(again->path() && again->path()->str() == "/act.html", "the built URL has another path");
    built->release();
    return 0;
}

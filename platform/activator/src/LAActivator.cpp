/*
 * Keeps two maps keyed by listener name: the registered listeners, and the texts read from
 * description files. Delivery looks the listener up, asks whether it implements the operation for
 * the event's kind, sends it, and reads the event's handled flag for the outcome. Presentation
 * asks the listener first and falls back to the loaded texts, so files may be read before or after
 * registration. The maps are used without a lock, so registration, loading and delivery belong on
 * one thread.
 */
#include <Activator/LAActivator.h>

#include <Activator/ActivatorHost_np.h>

#include <CoreFoundation/CFFile_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <Foundation/NSDictionary.h>
#include <Foundation/NSPropertyList.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

namespace {

// Description files are a few lines; anything far larger is not one.
constexpr std::uintmax_t kDescriptionFileLimit = 64 * 1024;

// Ignores the receiver, so the message sent to a subclass also answers the one LAActivator.
id sharedInstanceImp(id, SEL) { return LAActivator::sharedInstance(); }

void registerImp(id self, SEL, id listener, id name)
{
    reinterpret_cast<LAActivator*>(self)->registerListener_forName(listener, reinterpret_cast<NSString*>(name));
}

void setupActivator(Class cls)
{
    // The type string must match registerImp: void result, self, selector, then two objects.
    class_addMethod(cls, "registerListener:forName:"_sel, imp_cast(&registerImp), "v@:@@");
    // A class method is an instance method of the metaclass, which object_getClass gives for a
    // class.
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "sharedInstance"_sel, imp_cast(&sharedInstanceImp),
                    "@@:");
}

SEL selectorFor(LAEventKind kind)
{
    switch (kind) {
    case LAEventKind::Receive:
        return la::receiveEventSelector();
    case LAEventKind::Abort:
        return la::abortEventSelector();
    case LAEventKind::OtherListenerHandled:
        return la::otherListenerDidHandleEventSelector();
    case LAEventKind::Deactivate:
        return la::receiveDeactivateEventSelector();
    }
    // Reached only by a value outside the enumeration; it is delivered as Receive.
    return la::receiveEventSelector();
}

std::optional<std::string> stringEntry(NSDictionary* dict, const char* key)
{
    id node = dict->objectForKey(NSSTR(key));
    // A missing entry and one of another type, such as a number, both give nullopt; an empty
    // string is still a value.
    if (!node || !reinterpret_cast<NSObject*>(node)->isKindOfClass(NSString::class_()))
        return std::nullopt;
    return reinterpret_cast<NSString*>(node)->str();
}

// One description file, or the reason it cannot be used.
CFExpected_np<LAListenerDescription> readDescription(const std::filesystem::path& path)
{
    CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(path.string(), kDescriptionFileLimit);
    // A file of exactly 65536 bytes still passes; one byte more gives EFBIG and the message naming
    // the limit.
    if (!read)
        return CFFailure_np(read.error().code == EFBIG
                                ? "larger than " + std::to_string(kDescriptionFileLimit) + " bytes"
                                : "cannot read it");
    const std::vector<uint8_t>& bytes = *read;
    // Foundation's reader refuses what the property-list library cannot take
    // safely (deep nesting, binary lists whose shared references expand
    // without bound): a package's file must not be able to stop the home
    // screen.
    AutoreleaseScope scope;
    CFExpected_np<id> root = NSPropertyListFromData_np(bytes.data(), bytes.size());
    if (!root)
        return CFFailure_np(root.error());
    if (!reinterpret_cast<NSObject*>(*root)->isKindOfClass(NSDictionary::class_()))
        return CFFailure_np("not a property-list dictionary");
    auto* dict = reinterpret_cast<NSDictionary*>(*root);
    std::optional<std::string> title = stringEntry(dict, "title");
    // The texts are copied into std::string members, so the result outlives the objects the scope
    // releases.
    LAListenerDescription description;
    if (title) {
        description.title = *title;
        description.description = stringEntry(dict, "description").value_or("");
        description.group = stringEntry(dict, "group").value_or("");
    }
    // Only the title is required. A missing description or group stays "", which presentation
    // turns into nil.
    if (!title || title->empty())
        return CFFailure_np("no \"title\" string");
    return description;
}

// The descriptions read for the process's one registry, by listener name.
std::map<std::string, LAListenerDescription>& descriptions()
{
    // Allocated once and never deleted, so it stays usable while other statics are destroyed at
    // exit.
    static auto* read = new std::map<std::string, LAListenerDescription>;
    return *read;
}

// How the registry presents a listener: the listener's own answer to
// `query`, else `field` of its description file, else nil.
NSString* presentation(LAActivator* activator, const NSString* name, SEL query,
                       std::string LAListenerDescription::*field)
{
    if (!name)
        return nullptr;
    id listener = activator->listenerForName(name);
    // A name without a listener skips the query and can still be presented from its file.
    if (listener && objc_send<bool>(listener, "respondsToSelector:"_sel, query)) {
        // Only nil falls through to the file; an empty string from the listener is returned as it
        // is.
        if (auto* answer = objc_send<NSString*>(listener, query, static_cast<id>(activator), name))
            return answer;
    }
    const LAListenerDescription* description = LAActivatorListenerDescription_np(name->str());
    if (!description || (description->*field).empty())
        return nullptr;
    return NSString::stringWithStdString(description->*field);
}

} // namespace

// The friend that gives the free functions here a read-only view of the private map.
struct LAActivatorHostAccess {
    static const std::map<std::string, id>& listeners(const LAActivator* activator) { return activator->listeners_; }
};

OBJC_IMPLEMENT(LAActivator, NSObject, &setupActivator)

const char* LADeliveryName(LADelivery delivery)
{
    switch (delivery) {
    case LADelivery::NoListener:
        return "no-listener";
    case LADelivery::NotAnswered:
        return "not-answered";
    case LADelivery::Unhandled:
        return "unhandled";
    case LADelivery::Handled:
        return "handled";
    }
    return "unknown";
}

LAActivator* LAActivator::sharedInstance()
{
    static LAActivator* shared = objc_immortal(LAActivator::alloc());
    return shared;
}

void LAActivator::registerListener_forName(id listener, const NSString* name)
{
    // Must come before the lookup: operator[] would leave a nil slot whose name
    // LAActivatorRegisteredListenerNames_np would then list.
    if (!listener || !name)
        return;
    id& slot = listeners_[name->str()];
    objc_assign(slot, listener);
}

id LAActivator::listenerForName(const NSString* name) const
{
    if (!name)
        return nullptr;
    auto it = listeners_.find(name->str());
    return it == listeners_.end() ? nullptr : it->second;
}

// The names are copies in the map's sorted order, so later registrations don't disturb the
// caller's list.
std::vector<std::string> LAActivatorRegisteredListenerNames_np()
{
    std::vector<std::string> names;
    for (const auto& [name, listener] : LAActivatorHostAccess::listeners(LAActivator::sharedInstance()))
        names.push_back(name);
    return names;
}

LADelivery LAActivatorSendEvent_np(LAEventKind kind, const NSString* listenerName, LAEvent* event)
{
    LAActivator* activator = LAActivator::sharedInstance();
    id listener = activator->listenerForName(listenerName);
    // A nil name ends here too, since listenerForName answers nil for it.
    if (!listener)
        return LADelivery::NoListener;
    SEL operation = selectorFor(kind);
    if (!objc_send<bool>(listener, "respondsToSelector:"_sel, operation))
        return LADelivery::NotAnswered;
    // The operation may register another listener under this name, which drops the registry's
    // reference; these two keep listener and event alive until the flag is read.
    objc_retain(listener);
    objc_retain(event);
    {
        AutoreleaseScope scope;
        objc_send<void>(listener, operation, static_cast<id>(activator), static_cast<id>(event));
    }
    // Read before the release, which may free the event. The flag isn't cleared beforehand, so an
    // event passed in already marked reports Handled; a null event reports Unhandled.
    bool handled = event && event->isHandled();
    objc_release(event);
    objc_release(listener);
    return handled ? LADelivery::Handled : LADelivery::Unhandled;
}

LADelivery LAActivatorFireEvent_np(const NSString* listenerName, LAEventKind kind)
{
    // Holds the autoreleased event until delivery has returned its result.
    AutoreleaseScope scope;
    return LAActivatorSendEvent_np(kind, listenerName, LAEvent::eventWithName(NSSTR(LAEventNameManualFire)));
}

int LAActivatorReadListenerDescriptions_np(const std::string& folder)
{
    std::error_code ec;
    // The error_code overload reports a missing folder through ec instead of throwing.
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        CFSystemLogWrite_np("activator: cannot read listener descriptions in " + folder + ": " + ec.message());
        return 0;
    }
    // Each listener's name with its file: "<name>.plist", or "<name>/Info.plist"
    // as a package installs it.
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    for (const auto& entry : it) {
        if (entry.path().extension() == ".plist" && entry.is_regular_file(ec))
            files.emplace_back(entry.path().stem().string(), entry.path());
        else if (entry.is_directory(ec) && std::filesystem::is_regular_file(entry.path() / "Info.plist", ec))
            files.emplace_back(entry.path().filename().string(), entry.path() / "Info.plist");
    }
    // Directory order is unspecified, so sorting fixes which file wins. With "foo/Info.plist" and
    // "foo.plist" both present, the folder's sorts first and "foo.plist" overwrites it, counting
    // as 2 loaded.
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const auto& [name, path] : files) {
        CFExpected_np<LAListenerDescription> description = readDescription(path);
        // A bad file costs only itself; a description loaded earlier under the same name stays.
        if (!description) {
            CFSystemLogWrite_np("activator: skipping listener description " + path.string() + ": "
                                + description.error().message);
            continue;
        }
        descriptions()[name] = std::move(*description);
        loaded++;
    }
    return loaded;
}

// The pointer stays valid because map nodes don't move and nothing here erases them; a later load
// of the same name changes the texts behind it.
const LAListenerDescription* LAActivatorListenerDescription_np(const std::string& name)
{
    auto it = descriptions().find(name);
    return it == descriptions().end() ? nullptr : &it->second;
}

NSString* LAActivator::localizedTitleForListenerName(const NSString* name)
{
    // Selector and member must name the same text: the three pairs share their types, so a
    // mismatch would still compile.
    return presentation(this, name, la::titleQuerySelector(), &LAListenerDescription::title);
}

NSString* LAActivator::localizedDescriptionForListenerName(const NSString* name)
{
    return presentation(this, name, la::descriptionQuerySelector(), &LAListenerDescription::description);
}

NSString* LAActivator::localizedGroupForListenerName(const NSString* name)
{
    return presentation(this, name, la::groupQuerySelector(), &LAListenerDescription::group);
}

extern "C" int LAActivatorFire_np(const char* listenerName, int kind)
{
    // Checked before the cast to LAEventKind; the range test relies on Receive being the lowest
    // value and Deactivate the highest.
    if (!listenerName || kind < static_cast<int>(LAEventKind::Receive)
        || kind > static_cast<int>(LAEventKind::Deactivate))
        return static_cast<int>(LADelivery::NoListener);
    AutoreleaseScope scope;
    return static_cast<int>(
        LAActivatorFireEvent_np(NSString::stringWithUTF8String(listenerName), static_cast<LAEventKind>(kind)));
}

extern "C" int LAActivatorLoadListenerDescriptions_np(const char* folder)
{
    // Null must be caught here, as a std::string cannot be built from it.
    return folder ? LAActivatorReadListenerDescriptions_np(folder) : 0;
}

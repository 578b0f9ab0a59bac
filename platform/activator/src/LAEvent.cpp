/*
 * Registers the event's accessors as messages over its private fields; the C++ setter goes through
 * the message table, while the inline getters read the fields directly.
 */
#include <Activator/LAEvent.h>

struct LAEventAccess {
    static void setHandled(id self, SEL, bool handled) { reinterpret_cast<LAEvent*>(self)->handled_ = handled; }
    static bool handled(id self, SEL) { return reinterpret_cast<LAEvent*>(self)->handled_; }
    static id name(id self, SEL) { return reinterpret_cast<LAEvent*>(self)->name_; }
};

namespace {

void setupEvent(Class cls)
{
    class_addMethod(cls, "setHandled:"_sel, imp_cast(&LAEventAccess::setHandled), "v@:B");
    class_addMethod(cls, "isHandled"_sel, imp_cast(&LAEventAccess::handled), "B@:");
    class_addMethod(cls, "name"_sel, imp_cast(&LAEventAccess::name), "@@:");
}

} // namespace

OBJC_IMPLEMENT(LAEvent, NSObject, &setupEvent)

LAEvent* LAEvent::eventWithName(const NSString* name)
{
    LAEvent* event = alloc();
    // A nil name leaves name_ null, and name() then answers nil.
    if (name)
        event->name_ = NSString::alloc()->initWithStdString(name->str());
    return static_cast<LAEvent*>(event->autorelease());
}

// Storing to handled_ here would bypass a replaced method.
void LAEvent::setHandled(bool handled) { objc_send<void>(this, "setHandled:"_sel, handled); }

LAEvent::~LAEvent()
{
    // Balances the reference from alloc in eventWithName.
    if (name_)
        name_->release();
}

// The action library: registration, delivery of the four event operations
// (each optional), the handled flag, and how a listener is presented.
#include <gtest/gtest.h>

#include "HostilePropertyLists.h"

#include <Activator/Activator.h>
#include <Activator/ActivatorHost_np.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the test listeners received, in order.
std::vector<std::string>& received()
{
    // Built on first use and shared by the whole process, so calls from an earlier test stay in it
    // until a test clears it.
    static std::vector<std::string> calls;
    return calls;
}

// Leaves the handled flag alone, so a delivery through it counts as unhandled. The recorded
// selector is the one the runtime passed in, which lets one function stand behind several
// operations and still show which was sent.
void recordOnly(id, SEL sel, id activator, id event)
{
    received().push_back(sel_getName(sel));
    EXPECT_EQ(activator, static_cast<id>(LAActivator::sharedInstance()));
    EXPECT_NE(event, nullptr);
}

void recordAndHandle(id self, SEL sel, id activator, id event)
{
    recordOnly(self, sel, activator, event);
    reinterpret_cast<LAEvent*>(event)->setHandled(true);
}

id answerTitle(id, SEL, id, id) { return NSSTR("Listener's own title"); }

// A listener class made at run time with just the given operations.
Class listenerClass(const std::string& name, const std::vector<std::pair<const char*, IMP>>& methods)
{
    // The runtime refuses a class name already in use and nothing here disposes of a class, so
    // every caller needs a name of its own.
    Class cls = objc_allocateClassPair(NSObject::class_(), name.c_str(), 0);
    // One encoding serves the whole list: no result, then self, the selector and two objects. A
    // method that returns something has to be added separately with its own encoding.
    for (auto [selector, imp] : methods)
        class_addMethod(cls, sel_registerName(selector), imp, "v@:@@");
    objc_registerClassPair(cls);
    return cls;
}

// Gives up its own reference once the listener is registered, so the returned pointer is borrowed:
// it stays valid while the registry holds the listener under this name.
id registerNew(Class cls, const char* listenerName)
{
    id listener = NSObject::allocInit(cls);
    LAActivator::sharedInstance()->registerListener_forName(listener, NSSTR(listenerName));
    objc_release(listener);
    return listener;
}

struct DeliveryCase {
    const char* title;
    LAEventKind kind;
    IMP receive; // activator:receiveEvent:, or nullptr
    IMP otherEvents; // the other three operations, or nullptr
    LADelivery expected;
    const char* expectedCall; // nullptr: nothing delivered
};

// GoogleTest finds this overload by argument type and prints the title in failure messages instead
// of the struct's raw bytes.
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.title; }

// These two stay above kDeliveries, which copies their values when it is initialised.
IMP handles = imp_cast(&recordAndHandle);
IMP records = imp_cast(&recordOnly);

// The two implementations differ where a misrouted event would otherwise go unnoticed. In
// "other-handled", receive merely records while the other operations mark, so Handled can come
// only from the right method; in "receive-missing" the listener answers the other three, which
// must not stand in for the absent one.
const DeliveryCase kDeliveries[] = {
    { "receive-marked", LAEventKind::Receive, handles, nullptr, LADelivery::Handled, "activator:receiveEvent:" },
    { "receive-unmarked", LAEventKind::Receive, records, nullptr, LADelivery::Unhandled, "activator:receiveEvent:" },
    { "receive-missing", LAEventKind::Receive, nullptr, records, LADelivery::NotAnswered, nullptr },
    { "abort", LAEventKind::Abort, records, records, LADelivery::Unhandled, "activator:abortEvent:" },
    { "abort-missing", LAEventKind::Abort, handles, nullptr, LADelivery::NotAnswered, nullptr },
    { "other-handled", LAEventKind::OtherListenerHandled, records, handles, LADelivery::Handled,
      "activator:otherListenerDidHandleEvent:" },
    { "deactivate", LAEventKind::Deactivate, records, records, LADelivery::Unhandled,
      "activator:receiveDeactivateEvent:" },
};

class Delivery : public ::testing::TestWithParam<DeliveryCase> { };

TEST_P(Delivery, SendsOnlyWhatTheListenerAnswersAndReportsTheFlag)
{
    const DeliveryCase& c = GetParam();
    std::vector<std::pair<const char*, IMP>> methods;
    if (c.receive)
        methods.push_back({ "activator:receiveEvent:", c.receive });
    if (c.otherEvents) {
        // All three share one implementation, so the recorded selector is what tells them apart.
        for (const char* op :
             { "activator:abortEvent:", "activator:otherListenerDidHandleEvent:", "activator:receiveDeactivateEvent:" })
            methods.push_back({ op, c.otherEvents });
    }
    // Listener and class names are both built from the case's title, so titles must be unique:
    // "abort" gives test.delivery.abort and DeliveryListener_abort.
    std::string listenerName = std::string("test.delivery.") + c.title;
    registerNew(listenerClass(std::string("DeliveryListener_") + c.title, methods), listenerName.c_str());

    // Cleared after registration, so the comparison below covers just what firing the event sends.
    // Comparing whole vectors also catches a second, unwanted delivery.
    received().clear();
    EXPECT_EQ(LAActivatorFireEvent_np(NSSTR(listenerName.c_str()), c.kind), c.expected);
    if (c.expectedCall)
        EXPECT_EQ(received(), std::vector<std::string> { c.expectedCall });
    else
        EXPECT_TRUE(received().empty());
}

// GoogleTest accepts letters, digits and underscores in a parameter name, so the dashes go:
// "receive-marked" becomes "receivemarked".
INSTANTIATE_TEST_SUITE_P(Kinds, Delivery, ::testing::ValuesIn(kDeliveries), [](const auto& info) {
    std::string name = info.param.title;
    std::erase(name, '-');
    return name;
});

TEST(Activator, AnUnknownNameHasNoListener)
{
    received().clear();
    EXPECT_EQ(LAActivatorFireEvent_np(NSSTR("test.nobody")), LADelivery::NoListener);
    // A null name is reported like an unknown one.
    EXPECT_EQ(LAActivatorFireEvent_np(nullptr), LADelivery::NoListener);
    EXPECT_TRUE(received().empty());
    EXPECT_STREQ(LADeliveryName(LADelivery::NoListener), "no-listener");
    EXPECT_STREQ(LADeliveryName(LADelivery::Handled), "handled");
}

TEST(Activator, RegistrationByMessageHoldsTheListenerAndTheLaterOneWins)
{
    Class cls = listenerClass("RegistrationListener", { { "activator:receiveEvent:", handles } });
    id first = NSObject::allocInit(cls);
    id second = NSObject::allocInit(cls);
    // Reaches the registry by class name and message, as a plug-in does, and must get the same
    // object as the typed call.
    id registry = objc_send<id>(objc_getClass("LAActivator"), "sharedInstance"_sel);
    ASSERT_EQ(registry, static_cast<id>(LAActivator::sharedInstance()));

    objc_send<void>(registry, "registerListener:forName:"_sel, first, NSSTR("test.registration"));
    objc_release(first);
    // Both instances are alive: the first through the registry alone, the second through this
    // test's own reference.
    EXPECT_EQ(objc_liveInstanceCount(cls), 2) << "the registry keeps the first listener alive";
    EXPECT_EQ(LAActivator::sharedInstance()->listenerForName(NSSTR("test.registration")), first);

    objc_send<void>(registry, "registerListener:forName:"_sel, second, NSSTR("test.registration"));
    objc_release(second);
    // Replacing drops the registry's reference to the first listener, its last one, so the count
    // goes from 2 to 1. From here on `first` dangles and must not be used.
    EXPECT_EQ(objc_liveInstanceCount(cls), 1) << "the replaced listener is released";
    EXPECT_EQ(LAActivator::sharedInstance()->listenerForName(NSSTR("test.registration")), second);
}

TEST(Activator, TheEventCarriesItsNameAndStartsUnhandled)
{
    AutoreleaseScope scope;
    LAEvent* event = LAEvent::eventWithName(NSSTR("volume.up"));
    EXPECT_EQ(event->name()->str(), "volume.up");
    EXPECT_FALSE(event->isHandled());
    // Set by message and read back by message, after the typed getter showed it false, so both
    // routes are exercised on one flag.
    objc_send<void>(event, "setHandled:"_sel, true);
    EXPECT_TRUE(objc_send<bool>(event, "isHandled"_sel));
}

// A folder of description files, removed at the end.
class Descriptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's folder.
        folder_ = std::filesystem::temp_directory_path() / ("activator-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the reader opens it.
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }

    // The body goes in unescaped, so callers pass well-formed key and value elements.
    static std::string plist(const std::string& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
    }

    std::filesystem::path folder_;
};

TEST_F(Descriptions, PresentAListenerThatAnswersNoQuery)
{
    write("test.described.plist",
          plist("<key>title</key><string>Draw here</string>"
                "<key>description</key><string>Opens the panel</string>"
                "<key>group</key><string>Tools</string>"));
    // A description without a title is not enough for an entry.
    write("test.untitled.plist", plist("<key>description</key><string>no title</string>"));
    write("test.array.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
    write("test.garbage.plist", "\x01\x02 not a property list");
    write("test.empty.plist", "");
    write("notes.txt", "ignored: not a .plist");
    // The title alone is 70 * 1024 = 71,680 bytes, which puts the file over the size limit.
    write("test.huge.plist", plist("<key>title</key><string>" + std::string(70 * 1024, 'x') + "</string>"));
    // Within the size limit, but shapes that would exhaust the stack or
    // expand without bound if parsed as they stand.
    write("test.deep.plist", plist("<key>title</key><string>Deep</string><key>group</key>" + nestedArrays(4000)));
    write("test.shared.plist", sharedReferenceBomb(60));

    LAActivator* activator = LAActivator::sharedInstance();
    // Nine files are written and one is accepted. test.huge and test.deep carry a title as well,
    // yet are dropped whole rather than read in part.
    EXPECT_EQ(LAActivatorReadListenerDescriptions_np(folder_.string()), 1);
    for (const char* skipped : { "test.untitled", "test.array", "test.garbage", "test.empty", "test.huge", "test.deep",
                                 "test.shared", "notes" })
        EXPECT_EQ(LAActivatorListenerDescription_np(skipped), nullptr) << skipped;

    // Answers the receive operation and no title, description or group query, so the texts below
    // have to come from the file.
    Class cls = listenerClass("SilentListener", { { "activator:receiveEvent:", handles } });
    registerNew(cls, "test.described");
    AutoreleaseScope scope;
    EXPECT_EQ(activator->localizedTitleForListenerName(NSSTR("test.described"))->str(), "Draw here");
    EXPECT_EQ(activator->localizedDescriptionForListenerName(NSSTR("test.described"))->str(), "Opens the panel");
    EXPECT_EQ(activator->localizedGroupForListenerName(NSSTR("test.described"))->str(), "Tools");
    EXPECT_EQ(activator->localizedTitleForListenerName(NSSTR("test.unknown")), nullptr);
}

TEST_F(Descriptions, AListenersOwnAnswerComesBeforeItsFile)
{
    write("test.talkative.plist",
          plist("<key>title</key><string>From the file</string>"
                "<key>description</key><string>File description</string>"));
    LAActivator* activator = LAActivator::sharedInstance();
    ASSERT_EQ(LAActivatorReadListenerDescriptions_np(folder_.string()), 1);

    Class cls = listenerClass("TalkativeListener", {});
    // Added apart from listenerClass's list because this method returns an object, which the
    // leading '@' of the encoding states. The runtime allows adding methods to a class already
    // registered.
    class_addMethod(cls, la::titleQuerySelector(), imp_cast(&answerTitle), "@@:@@");
    registerNew(cls, "test.talkative");
    AutoreleaseScope scope;
    EXPECT_EQ(activator->localizedTitleForListenerName(NSSTR("test.talkative"))->str(), "Listener's own title");
    // The fallback works per query: the listener answers for its title but has no description
    // method, so that text still comes from the file.
    EXPECT_EQ(activator->localizedDescriptionForListenerName(NSSTR("test.talkative"))->str(), "File description");
}

// The form a package installs: a folder per listener holding Info.plist.
TEST_F(Descriptions, AListenersFolderHoldsItsDescription)
{
    std::filesystem::create_directories(folder_ / "test.packaged");
    // The listener's name comes from the folder, not from the file, which is called Info.plist.
    write("test.packaged/Info.plist", plist("<key>title</key><string>From the package</string>"));
    // A folder without Info.plist adds no entry, so the count below stays 1.
    std::filesystem::create_directories(folder_ / "test.nofile");
    ASSERT_EQ(LAActivatorReadListenerDescriptions_np(folder_.string()), 1);
    // Asserted rather than expected, because the next line reads through the pointer.
    ASSERT_NE(LAActivatorListenerDescription_np("test.packaged"), nullptr);
    EXPECT_EQ(LAActivatorListenerDescription_np("test.packaged")->title, "From the package");
    EXPECT_EQ(LAActivatorListenerDescription_np("test.nofile"), nullptr);
}

TEST_F(Descriptions, AMissingFolderReadsNothing)
{
    // SetUp creates the parent but not "absent"; reading it gives a count of 0 instead of an
    // error.
    EXPECT_EQ(LAActivatorReadListenerDescriptions_np((folder_ / "absent").string()), 0);
}

} // namespace

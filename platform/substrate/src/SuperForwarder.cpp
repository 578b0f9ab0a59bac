// Each forwarder is a page of its own: a few bytes of code that load the
// address of the forwarder's data into r11 and jump to the shared stub
// (ForwardStub.S), followed by that data. The page is written once and then
// made read+exec, so no page is ever writable and executable at once.
#include "SuperForwarder.h"
#include "MethodDescription.h"

#include <Foundation/NSLog.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(__x86_64__)
#error "the forwarders are written for x86-64 only"
#endif

namespace {

// What a forwarder resolves against; lives on the forwarder's page.
struct ForwardTarget {
    Class cls;
    SEL sel;
};

constexpr size_t kCodeSize = 32;

} // namespace

extern "C" {

// The shared stub: saves the argument registers, calls the resolver with
// r11, restores them and tail-jumps to the result.
void substrate_forwardStub(void) __attribute__((visibility("hidden")));

__attribute__((visibility("hidden"))) IMP substrate_resolveForward(const ForwardTarget* target)
{
    IMP imp = class_getMethodImplementation(class_getSuperclass(target->cls), target->sel);
    if (imp == nullptr) {
        NSLogText_np("substrate: " + substrate::methodDescription(target->cls, target->sel)
                     + " was hooked but nothing above it implements it any more");
        abort();
    }
    return imp;
}

} // extern "C"

namespace substrate {

IMP makeSuperForwarder(Class cls, SEL sel)
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const size_t size = pageSize > 0 ? static_cast<size_t>(pageSize) : 4096;
    void* page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        NSLogText_np("substrate: cannot map a forwarder page for " + methodDescription(cls, sel) + ": "
                     + strerror(errno));
        return nullptr;
    }
    auto* bytes = static_cast<unsigned char*>(page);
    auto* target = reinterpret_cast<ForwardTarget*>(bytes + kCodeSize);
    target->cls = cls;
    target->sel = sel;

    const uint64_t targetAddress = reinterpret_cast<uintptr_t>(target);
    const uint64_t stubAddress = reinterpret_cast<uintptr_t>(&substrate_forwardStub);
    // movabs r11, targetAddress
    bytes[0] = 0x49;
    bytes[1] = 0xBB;
    memcpy(bytes + 2, &targetAddress, 8);
    // jmp qword ptr [rip + 0]; the stub's address follows. Unlike a jump
    // through a register this leaves rax (the vector-argument count of a
    // variadic call) as the caller set it.
    const unsigned char jump[] = { 0xFF, 0x25, 0x00, 0x00, 0x00, 0x00 };
    memcpy(bytes + 10, jump, sizeof jump);
    memcpy(bytes + 16, &stubAddress, 8);
    // Pad the rest of the code with int3 so a stray jump traps.
    memset(bytes + 24, 0xCC, kCodeSize - 24);

    if (mprotect(page, size, PROT_READ | PROT_EXEC) != 0) {
        NSLogText_np("substrate: cannot make the forwarder for " + methodDescription(cls, sel)
                     + " executable: " + strerror(errno));
        munmap(page, size);
        return nullptr;
    }
    return reinterpret_cast<IMP>(page);
}

} // namespace substrate

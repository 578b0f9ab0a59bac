// The pasteboard keeps the image it is given and makes its PNG on a writer
// thread, so setImage: costs the caller no encode and no file write of the
// picture. With a device root, a marker beside the content file names the
// process whose PNG is on its way, and that process holds a lock on the
// marker until the PNG is in place; readers in any process wait while the
// marker is locked, then read the file. The marker stays, unlocked, once
// the PNG is in place, and the next image locks it again where it is, so a
// capture makes no file. A marker nobody holds (its writer is done or gone,
// or a stray file names some process that is not writing) is not waited
// for.
//
// Threads: every message comes from the main thread. The writer thread
// only reads the pixels of the image it encodes (a CGImage never changes)
// and never retains or releases: images it is done with are released by
// the main thread on its next message.
#include <UIKit/UIPasteboard.h>

#include <CoreFoundation/CFDeviceRoot_np.h>
#include <CoreFoundation/CFFile_np.h>
#include <CoreFoundation/CFSystemLog_np.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest a reader waits for a live process's PNG, and for its own.
constexpr auto kWriteWaitLimit = std::chrono::seconds(30);

std::string markerPath(const std::string& path) { return path + ".pending"; }

// Writes `bytes` to a synced temporary of an unguessable name beside
// `path` (CFFile_np.h), making the folder when missing; its name in that
// folder, or nothing with the reason on stderr.
std::optional<std::string> writeBeside(const std::string& path, const uint8_t* bytes, size_t length)
{
    std::error_code ec;
    std::filesystem::path target(path);
    std::filesystem::create_directories(target.parent_path(), ec);
    CFFileDescriptor_np folder(::open(target.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    CFExpected_np<std::string> temp
        = folder.get() < 0 ? CFFailure_np(CFError_np::system()) : CFFileWriteTemporary_np(folder.get(), bytes, length);
    if (!temp) {
        CFSystemLogWrite_np("pasteboard: cannot store " + path + ": " + temp.error().message);
        return std::nullopt;
    }
    return (target.parent_path() / *temp).string();
}

// Whether the file open as `fd` is the one at `path` now.
bool isFileAt(int fd, const std::string& path)
{
    struct stat open {
    }, named {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev
        && open.st_ino == named.st_ino;
}

// Takes the marker open as `fd` for this process: locked, still the one at
// `marker` once locked (a writer that held it may have removed it
// meanwhile), and naming this process, its pid written over what it held
// only when it names another. False, unlocked, otherwise.
bool lockAsOwn(int fd, const std::string& marker, const std::string& pid)
{
    struct stat st { };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    char held[32] = {};
    ssize_t n = ::pread(fd, held, sizeof held, 0);
    bool named = n == static_cast<ssize_t>(pid.size()) && std::memcmp(held, pid.data(), pid.size()) == 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && isFileAt(fd, marker)
        && (named
            || (::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())
                && ::ftruncate(fd, static_cast<off_t>(pid.size())) == 0)))
        return true;
    ::flock(fd, LOCK_UN);
    return false;
}

// Puts a marker naming this process at `marker`, locked before it names
// this process, so no reader ever takes it for a stray file while the PNG
// is on its way. Written in place: the marker there is taken (made when
// missing) and locked as lockAsOwn does. One another live process holds
// locked is left to it, and a new one of this process's put in its place
// by the one writer's first step and a rename, as is one removed while it
// was being locked. Not synced: losing it in a crash loses nothing, as its
// lock goes with its process. The descriptor holding the lock, or -1
// (logged) when it cannot be made.
int placeMarker(const std::string& marker)
{
    std::string pid = std::to_string(::getpid()) + "\n";
    int fd = ::open(marker.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd >= 0 && lockAsOwn(fd, marker, pid))
        return fd;
    if (fd >= 0)
        ::close(fd);
    auto [folder, name] = CFFileSplitPath_np(marker);
    CFFileDescriptor_np folderFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string temp;
    fd = folderFd.get() < 0 ? -1 : CFFileCreateTemporary_np(folderFd.get(), temp);
    if (fd >= 0
        && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !CFFileWriteAll_np(fd, pid.data(), pid.size())
            || ::renameat(folderFd.get(), temp.c_str(), folderFd.get(), name.c_str()) != 0)) {
        int error = errno;
        ::unlinkat(folderFd.get(), temp.c_str(), 0);
        ::close(fd);
        fd = -1;
        errno = error;
    }
    if (fd < 0)
        CFSystemLogWrite_np("pasteboard: cannot store " + marker + ": " + std::strerror(errno));
    return fd;
}

// The process a marker names; 0 for none.
pid_t markerOwner(int fd)
{
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid < (1L << 30) ? static_cast<pid_t>(pid) : 0;
}

// The content and the writer thread's work, behind one lock.
struct Store {
    std::mutex mutex;
    std::condition_variable changed;
    // Bumped by every setImage:; `settled` is the latest one whose file is
    // written, dropped or failed.
    uint64_t generation = 0;
    uint64_t settled = 0;
    // The next PNG to make (retained), for `jobPath`.
    CGImage* job = nullptr;
    uint64_t jobGeneration = 0;
    std::string jobPath;
    // Images the writer is done with, for the main thread to release.
    std::vector<CGImage*> retired;
    bool writerStarted = false;
    // Without a device root: the content, retained.
    CGImage* memoryImage = nullptr;
    // The marker this process placed, kept open between PNGs and locked
    // while one is on its way; -1 for none.
    int markerFd = -1;
    bool markerLocked = false;

    // With the lock held: lets the marker's lock go once the PNG is in
    // place. The marker stays, unlocked, so the next image locks it where
    // it is instead of making a file.
    void releaseOwnMarker()
    {
        if (markerFd >= 0 && markerLocked)
            ::flock(markerFd, LOCK_UN);
        markerLocked = false;
    }

    // With the lock held: removes this process's marker, if it is still
    // the one in place, and lets its lock go.
    void removeOwnMarker(const std::string& path)
    {
        if (markerFd < 0)
            return;
        std::string marker = markerPath(path);
        if (isFileAt(markerFd, marker))
            ::unlink(marker.c_str());
        ::close(markerFd);
        markerFd = -1;
        markerLocked = false;
    }

    // Main thread.
    void releaseRetired()
    {
        std::vector<CGImage*> done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done.swap(retired);
        }
        for (CGImage* image : done)
            image->release();
    }

    // Main thread: until every PNG this process asked for is settled.
    void flush()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, kWriteWaitLimit, [this] { return settled == generation; });
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return job != nullptr; });
            CGImage* image = job;
            uint64_t mine = jobGeneration;
            std::string path = jobPath;
            job = nullptr;
            lock.unlock();
            auto png = UIImageEncodeCGImagePNG_np(image);
            std::optional<std::string> temp = png ? writeBeside(path, png->data(), png->size()) : std::nullopt;
            if (!png)
                CFSystemLogWrite_np("pasteboard: the image cannot be encoded; content kept");
            lock.lock();
            // The rename, the one writer's last step, waits for the lock: a
            // newer image's file must not be replaced by an older one.
            if (mine == generation) {
                if (temp && ::rename(temp->c_str(), path.c_str()) != 0) {
                    CFSystemLogWrite_np("pasteboard: cannot store " + path + ": " + strerror(errno));
                    ::unlink(temp->c_str());
                }
                releaseOwnMarker();
                settled = mine;
            } else if (temp) {
                ::unlink(temp->c_str());
            }
            retired.push_back(image);
            changed.notify_all();
        }
    }
};

Store& store()
{
    static auto* s = new Store;
    return *s;
}

id generalPasteboardImp(id, SEL) { return UIPasteboard::generalPasteboard(); }
void setImageImp(id, SEL, id imageObject);
id imageImp(id self, SEL);

void setupPasteboard(Class cls)
{
    class_addMethod(cls, "setImage:"_sel, imp_cast(&setImageImp), "v@:@");
    class_addMethod(cls, "image"_sel, imp_cast(&imageImp), "@@:");
    class_addMethod(object_getClass(reinterpret_cast<id>(cls)), "generalPasteboard"_sel,
                    imp_cast(&generalPasteboardImp), "@@:");
}

void setImageImp(id, SEL, id imageObject)
{
    const auto* image = reinterpret_cast<const UIImage*>(imageObject);
    CGImage* pixels = image ? image->cgImage() : nullptr;
    std::optional<std::string> path = UIPasteboard::storagePath_np();
    Store& s = store();
    s.releaseRetired();
    if (!path) {
        objc_assign(s.memoryImage, pixels);
        return;
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.generation;
    if (s.job) {
        s.retired.push_back(s.job);
        s.job = nullptr;
    }
    if (!pixels) {
        s.settled = s.generation;
        ::unlink(path->c_str());
        s.removeOwnMarker(*path);
        return;
    }
    // The marker is in place, locked, before the caller goes on, so a
    // reader that any later step starts waits for this image. One of this
    // process's stays in place while the lock is held, and is locked again
    // where it is once it was let go; one that was removed, replaced or
    // taken by another process meanwhile is placed again. (Locking it
    // again checks that it is still the one in place.)
    std::string marker = markerPath(*path);
    std::string pid = std::to_string(::getpid()) + "\n";
    if (s.markerFd >= 0 && (s.markerLocked ? !isFileAt(s.markerFd, marker) : !lockAsOwn(s.markerFd, marker, pid))) {
        ::close(s.markerFd);
        s.markerFd = -1;
    }
    if (s.markerFd < 0)
        s.markerFd = placeMarker(marker);
    s.markerLocked = s.markerFd >= 0;
    pixels->retain();
    s.job = pixels;
    s.jobGeneration = s.generation;
    s.jobPath = *path;
    if (!s.writerStarted) {
        s.writerStarted = true;
        std::thread([&s] { s.run(); }).detach();
        // A process that ends right after a capture still leaves its PNG.
        std::atexit([] { store().flush(); });
    }
    // Woken once the lock is free, so the writer does not wake to wait.
    lock.unlock();
    s.changed.notify_all();
}

id imageImp(id self, SEL)
{
    NSData* data = reinterpret_cast<UIPasteboard*>(self)->imageData_np();
    return data ? UIImage::imageWithData_scale(data, 1) : nullptr;
}

// Whether the marker at `marker` is held by a writer: locked by a process
// other than this one (whose own PNGs are flushed before any read). Its
// writer's pid, or 0 when nobody is writing.
pid_t writerOf(const std::string& marker)
{
    int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    pid_t owner = markerOwner(fd);
    bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (!locked || owner == ::getpid())
        return 0;
    return owner > 0 ? owner : -1;
}

// Until no process has a PNG on its way to `path`, within the limit.
void waitForWriters(const std::string& path)
{
    std::string marker = markerPath(path);
    auto deadline = std::chrono::steady_clock::now() + kWriteWaitLimit;
    for (;;) {
        pid_t owner = writerOf(marker);
        if (owner == 0)
            return;
        if (std::chrono::steady_clock::now() > deadline) {
            std::string writer = owner > 0 ? "process " + std::to_string(owner) : std::string("a process");
            CFSystemLogWrite_np("pasteboard: " + writer + " has not finished writing " + path
                                + "; reading what is there");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

OBJC_IMPLEMENT(UIPasteboard, NSObject, &setupPasteboard)

UIPasteboard* UIPasteboard::generalPasteboard()
{
    static UIPasteboard* shared = objc_immortal(UIPasteboard::alloc());
    return shared;
}

void UIPasteboard::setImage(const UIImage* image) { objc_send<void>(this, "setImage:"_sel, image); }

UIImage* UIPasteboard::image() const { return objc_send<UIImage*>(this, "image"_sel); }

NSData* UIPasteboard::imageData_np() const
{
    Store& s = store();
    s.releaseRetired();
    std::optional<std::string> path = storagePath_np();
    if (!path) {
        if (!s.memoryImage)
            return nullptr;
        auto png = UIImageEncodeCGImagePNG_np(s.memoryImage);
        return png ? NSData::dataWithVector(std::move(*png)) : nullptr;
    }
    s.flush();
    waitForWriters(*path);
    // The file is replaced by rename, never rewritten in place, so the open
    // file is one whole content even if a new one lands meanwhile.
    CFExpected_np<std::vector<uint8_t>> read = CFFileReadPath_np(*path, NSDataReadLimit);
    if (!read || read->empty())
        return nullptr;
    return NSData::dataWithVector(std::move(*read));
}

std::optional<std::string> UIPasteboard::storagePath_np() { return CFDeviceRootResolve_np(UIPasteboardDevicePath_np); }

void UIPasteboard::waitForWrites_np() { store().flush(); }

// The shared table of who observes what; see CFNotifyRegistry.h.
#include "CFNotifyRegistry.h"

#include <CoreFoundation/CFFile_np.h>
#include <CoreFoundation/CFOS_np.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cfnotify {

namespace {

constexpr char kTableMagic[8] = { 'I', 'W', 'N', 'T', 'A', 'B', 'L', '1' };
constexpr char kFileMagic[8] = { 'I', 'W', 'N', 'R', 'E', 'G', 'S', '1' };
constexpr char kFileName[] = "registry";
// How long a join waits for another process choosing the table; past it,
// the join goes on without the lock (a stopped process may hold it).
constexpr auto kLockWait = std::chrono::seconds(1);

} // namespace

struct RegistryHeader {
    char magic[8];
    uint8_t token[16];
    uint32_t used;
    uint32_t generation;
    uint32_t count;
    uint32_t overflowed;
    // The slots start on a cache line of their own.
    uint32_t reserved[6];
};
static_assert(sizeof(RegistryHeader) == 64);

namespace {

// What the registry file holds: the segment's id and its token.
struct FileRecord {
    char magic[8];
    int32_t segment;
    uint32_t reserved;
    uint8_t token[16];
};
static_assert(sizeof(FileRecord) == 32);

constexpr size_t kTableBytes = 64 + Registry::kCapacity * sizeof(uint64_t);

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free && std::atomic_ref<uint32_t>::is_always_lock_free,
              "the table is shared between processes, so its words must be lock-free");

std::atomic_ref<uint32_t> word(uint32_t& value) { return std::atomic_ref<uint32_t>(value); }
std::atomic_ref<uint64_t> word(uint64_t& value) { return std::atomic_ref<uint64_t>(value); }

uint64_t encode(pid_t pid, uint32_t hash) { return (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32) | hash; }

// Holds the folder's lock for choosing the table, once it is had.
class FolderLock {
public:
    explicit FolderLock(int dirFd) : fd_(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        auto deadline = std::chrono::steady_clock::now() + kLockWait;
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

} // namespace

Registry::~Registry() { detach(); }

void Registry::detach()
{
    if (map_)
        ::shmdt(map_);
    map_ = nullptr;
    header_ = nullptr;
    slots_ = nullptr;
    look_ = {};
}

bool Registry::fileUnchanged(int dirFd) const
{
    struct stat st { };
    if (::fstatat(dirFd, kFileName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return look_ == FileLook { st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec };
}

namespace {

// The record of the registry file and how the file looked when it was
// read; nothing for a file that is missing, not a plain file or not a
// record.
struct ReadRecord {
    bool valid = false;
    struct stat st { };
    uint8_t bytes[32] = {};
};

ReadRecord readRecord(int dirFd)
{
    ReadRecord read;
    int fd = CFOS_np().openat(dirFd, kFileName, CFFileReadFlags_np | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0 || CFOS_np().fstat(fd, &read.st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return read;
    }
    CFExpected_np<std::vector<uint8_t>> bytes = CFFileReadWhole_np(fd, sizeof read.bytes);
    if (bytes && bytes->size() == sizeof read.bytes) {
        std::memcpy(read.bytes, bytes->data(), sizeof read.bytes);
        read.valid = std::memcmp(read.bytes, kFileMagic, sizeof kFileMagic) == 0;
    }
    return read;
}

} // namespace

bool Registry::confirm(int dirFd)
{
    if (!header_)
        return false;
    ReadRecord read = readRecord(dirFd);
    FileRecord record {};
    std::memcpy(&record, read.bytes, sizeof record);
    if (!read.valid || std::memcmp(record.token, header_->token, sizeof record.token) != 0)
        return false;
    look_ = { read.st.st_dev, read.st.st_ino, read.st.st_size, read.st.st_ctim.tv_sec, read.st.st_ctim.tv_nsec };
    return true;
}

bool Registry::attachNamed(int dirFd, bool avoidCurrent)
{
    ReadRecord read = readRecord(dirFd);
    if (!read.valid)
        return false;
    FileRecord record {};
    std::memcpy(&record, read.bytes, sizeof record);
    if (header_ && std::memcmp(record.token, header_->token, sizeof record.token) == 0) {
        if (avoidCurrent)
            return false;
        look_ = { read.st.st_dev, read.st.st_ino, read.st.st_size, read.st.st_ctim.tv_sec, read.st.st_ctim.tv_nsec };
        return true;
    }
    // Only a segment of this user's own, that no other user may write and
    // that is large enough for the whole table.
    shmid_ds info {};
    if (record.segment < 0 || ::shmctl(record.segment, IPC_STAT, &info) != 0 || info.shm_perm.uid != ::geteuid()
        || (info.shm_perm.mode & 077) != 0 || info.shm_segsz < kTableBytes)
        return false;
    void* map = CFOS_np().shmat(record.segment, nullptr, 0);
    if (map == reinterpret_cast<void*>(-1))
        return false;
    auto* header = static_cast<Header*>(map);
    if (std::memcmp(header->magic, kTableMagic, sizeof kTableMagic) != 0
        || std::memcmp(header->token, record.token, sizeof record.token) != 0) {
        ::shmdt(map);
        return false;
    }
    detach();
    map_ = map;
    header_ = header;
    slots_ = reinterpret_cast<uint64_t*>(static_cast<char*>(map) + 64);
    look_ = { read.st.st_dev, read.st.st_ino, read.st.st_size, read.st.st_ctim.tv_sec, read.st.st_ctim.tv_nsec };
    return true;
}

bool Registry::makeAndName(int dirFd)
{
    FileRecord record {};
    std::memcpy(record.magic, kFileMagic, sizeof kFileMagic);
    if (::getrandom(record.token, sizeof record.token, 0) != static_cast<ssize_t>(sizeof record.token))
        return false;
    int segment = ::shmget(IPC_PRIVATE, kTableBytes, IPC_CREAT | IPC_EXCL | 0600);
    if (segment < 0)
        return false;
    void* map = CFOS_np().shmat(segment, nullptr, 0);
    // Marked for removal at once: it stays while any process has it
    // attached, and others may still attach it by its id.
    int error = errno;
    ::shmctl(segment, IPC_RMID, nullptr);
    if (map == reinterpret_cast<void*>(-1)) {
        errno = error;
        return false;
    }
    auto* header = static_cast<Header*>(map);
    std::memcpy(header->magic, kTableMagic, sizeof kTableMagic);
    std::memcpy(header->token, record.token, sizeof record.token);
    record.segment = segment;
    if (CFExpected_np<> written = CFFileReplace_np(dirFd, kFileName, &record, sizeof record, CFFileSync_np::none);
        !written) {
        ::shmdt(map);
        errno = written.error().code;
        return false;
    }
    detach();
    map_ = map;
    header_ = header;
    slots_ = reinterpret_cast<uint64_t*>(static_cast<char*>(map) + 64);
    struct stat st { };
    if (::fstatat(dirFd, kFileName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        look_ = { st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec };
    return true;
}

Registry::Join Registry::join(int dirFd, bool replace)
{
    FolderLock lock(dirFd);
    if (attachNamed(dirFd, replace))
        return Join::attached;
    return makeAndName(dirFd) ? Join::made : Join::failed;
}

uint32_t Registry::hashOf(std::string_view name)
{
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

uint32_t Registry::usedSlots() const
{
    if (!header_)
        return 0;
    return std::min(word(header_->used).load(std::memory_order_acquire), kCapacity);
}

uint64_t Registry::load(uint32_t slot) const { return word(slots_[slot]).load(std::memory_order_acquire); }

Registry::Census Registry::census() const
{
    if (!header_)
        return { 0, 0, true };
    // The magic is never written after the table is made, and the token is
    // what the file named when it was joined.
    bool header = std::memcmp(header_->magic, kTableMagic, sizeof kTableMagic) == 0;
    return { word(header_->count).load(std::memory_order_acquire),
             word(header_->generation).load(std::memory_order_acquire), header };
}

bool Registry::looksWhole(const Census& before, uint32_t inUse) const
{
    if (!header_)
        return true;
    Census after = census();
    if (!before.header || !after.header)
        return false;
    // A change that ran alongside the scan may have been seen in part.
    return before.generation != after.generation || inUse >= std::min(before.count, after.count);
}

bool Registry::add(pid_t pid, uint32_t hash)
{
    if (!slots_)
        return false;
    uint64_t value = encode(pid, hash);
    uint32_t used = usedSlots();
    for (uint32_t i = 0; i < used; ++i) {
        if (load(i) == value)
            return true;
    }
    for (uint32_t i = 0; i < kCapacity; ++i) {
        uint64_t expected = 0;
        if (load(i) != 0 || !word(slots_[i]).compare_exchange_strong(expected, value))
            continue;
        // The slot is written before the mark that makes readers look at it,
        // and before the count that says it is there.
        std::atomic_ref<uint32_t> mark = word(header_->used);
        uint32_t seen = mark.load();
        while (seen < i + 1 && !mark.compare_exchange_weak(seen, i + 1)) { }
        word(header_->count).fetch_add(1);
        word(header_->generation).fetch_add(1);
        return true;
    }
    word(header_->overflowed).store(1);
    return false;
}

void Registry::removeProcess(pid_t pid)
{
    uint32_t used = usedSlots();
    bool changed = false;
    for (uint32_t i = 0; i < used; ++i) {
        uint64_t value = load(i);
        if (value == 0 || static_cast<pid_t>(value >> 32) != pid)
            continue;
        // Counted out before the slot is freed, and back in when another
        // remover freed it first.
        word(header_->count).fetch_sub(1);
        if (word(slots_[i]).compare_exchange_strong(value, 0))
            changed = true;
        else
            word(header_->count).fetch_add(1);
    }
    if (changed)
        word(header_->generation).fetch_add(1);
}

bool Registry::overflowed() const { return header_ && word(header_->overflowed).load(std::memory_order_acquire) != 0; }

std::vector<pid_t> Registry::processes() const
{
    std::vector<pid_t> pids;
    uint32_t used = usedSlots();
    for (uint32_t i = 0; i < used; ++i) {
        uint64_t value = load(i);
        if (value != 0)
            pids.push_back(static_cast<pid_t>(value >> 32));
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

bool Registry::hasProcess(pid_t pid) const
{
    uint32_t used = usedSlots();
    for (uint32_t i = 0; i < used; ++i) {
        uint64_t value = load(i);
        if (value != 0 && static_cast<pid_t>(value >> 32) == pid)
            return true;
    }
    return false;
}

uint32_t Registry::generation() const
{
    return header_ ? word(header_->generation).load(std::memory_order_acquire) : 0;
}

} // namespace cfnotify

#include "PackageCheck.h"

#include <algorithm>
#include <bit>
#include <forward_list>
#include <functional>

namespace simdev {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isControlCharacter(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lowered(c);
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

// A name as a message shows it: control characters escaped, and a long one
// cut in the middle (its start and its end say the most), so a refusal
// stays one readable line whatever the package named.
std::string shown(std::string_view name)
{
    constexpr size_t Head = 40, Tail = 100;
    std::string out;
    std::string_view kept = name.size() > Head + Tail ? name.substr(0, Head) : name;
    for (char c : kept) {
        if (c == '\n')
            out += "\\n";
        else if (isControlCharacter(c)) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
            out += digits[static_cast<unsigned char>(c) & 0xf];
        } else
            out += c;
    }
    if (kept.size() < name.size())
        out += "..." + shown(name.substr(name.size() - Tail));
    return out;
}

// One string in tar's C quoting, starting at `at` (a '"'); the position
// after its closing quote, or npos.
size_t unquote(std::string_view line, size_t at, std::string& out)
{
    if (at >= line.size() || line[at] != '"')
        return std::string_view::npos;
    out.clear();
    for (size_t i = at + 1; i < line.size(); ++i) {
        size_t special = line.find_first_of("\"\\", i);
        if (special == std::string_view::npos)
            return std::string_view::npos;
        out.append(line.substr(i, special - i));
        i = special;
        char c = line[i];
        if (c == '"')
            return i + 1;
        if (++i >= line.size())
            return std::string_view::npos;
        c = line[i];
        switch (c) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case '?':
            out += '?';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        default: {
            if (c < '0' || c > '7')
                return std::string_view::npos;
            unsigned value = 0;
            size_t digits = 0;
            while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
                value = value * 8 + static_cast<unsigned>(line[i] - '0');
                ++i;
                ++digits;
            }
            --i;
            if (value > 0xff)
                return std::string_view::npos;
            out += static_cast<char>(value);
        }
        }
    }
    return std::string_view::npos;
}

// The next word of `line` from `at`, which moves past it.
std::string_view wordAt(std::string_view line, size_t& at)
{
    while (at < line.size() && line[at] == ' ')
        ++at;
    size_t start = at;
    while (at < line.size() && line[at] != ' ')
        ++at;
    return line.substr(start, at - start);
}

bool parseSize(std::string_view text, uint64_t& size)
{
    if (text.empty())
        return false;
    size = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (size > (UINT64_MAX - digit) / 10)
            return false;
        size = size * 10 + digit;
    }
    return true;
}

// Reads one line into `member`, whose strings keep what they hold for the
// next line to reuse; false when tar writes no such line.
bool parseMemberLine(std::string_view line, PackageMember& member)
{
    // "-rwxr-xr-x 0/0 300488 2026-01-01 00:00 "./a" -> "b""
    if (line.size() < 10)
        return false;
    switch (line[0]) {
    case '-':
        member.kind = PackageMember::Kind::file;
        break;
    case 'd':
        member.kind = PackageMember::Kind::folder;
        break;
    case 'l':
        member.kind = PackageMember::Kind::symlink;
        break;
    case 'h':
        member.kind = PackageMember::Kind::hardlink;
        break;
    default:
        member.kind = PackageMember::Kind::other;
        break;
    }
    member.target.clear();
    member.size = 0;
    member.setId = line[3] == 's' || line[3] == 'S' || line[6] == 's' || line[6] == 'S';
    size_t at = 10;
    if (wordAt(line, at).empty())
        return false;
    std::string_view size = wordAt(line, at);
    // A device file shows "major,minor" where the others show a size.
    if (!parseSize(size, member.size)
        && !(member.kind == PackageMember::Kind::other && size.find(',') != std::string_view::npos))
        return false;
    // The date and time, then the name: the first quote on the line, since
    // nothing before it (numbers, a date) holds one.
    size_t quote = line.find('"', at);
    if (quote == std::string_view::npos)
        return false;
    size_t end = unquote(line, quote, member.path);
    if (end == std::string_view::npos)
        return false;
    std::string_view rest = line.substr(end);
    std::string_view introducer;
    if (member.kind == PackageMember::Kind::symlink)
        introducer = " -> ";
    else if (member.kind == PackageMember::Kind::hardlink)
        introducer = " link to ";
    if (introducer.empty()) {
        return rest.empty();
    }
    if (!rest.starts_with(introducer))
        return false;
    size_t targetEnd = unquote(line, end + introducer.size(), member.target);
    return targetEnd == line.size();
}

// A member's path below the root, its components joined by single
// slashes ("./a//b/" is "a/b", "./" is ""), or why it has none. It is a
// view of `path` where the components already stand so (as tar names
// members: "./a/b", "./a/"), else of `built`, which is left empty
// otherwise.
CFExpected_np<std::string_view> rootPathOf(std::string_view path, std::string& built)
{
    built.clear();
    if (std::any_of(path.begin(), path.end(), isControlCharacter))
        return CFFailure_np(shown(path) + " has a control character in its name");
    if (path.starts_with("/"))
        return CFFailure_np(shown(path) + " is an absolute path, outside the device");
    if (path.size() > PackageMaxPathBytes)
        return CFFailure_np(shown(path) + " is a name of more than " + std::to_string(PackageMaxPathBytes)
                            + " bytes, longer than the device's file system takes");
    // Where the components kept so far start and end, while they are one
    // run of the path.
    size_t first = std::string_view::npos, last = 0;
    bool inPlace = true;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, slash - start);
        if (part == "..")
            return CFFailure_np(shown(path) + " has a '..' component, which reaches outside the device");
        if (!part.empty() && part != ".") {
            if (first == std::string_view::npos)
                first = start;
            else if (start != last + 1)
                inPlace = false;
            last = slash;
        }
        start = slash + 1;
    }
    if (first == std::string_view::npos)
        return std::string_view();
    if (inPlace)
        return path.substr(first, last - first);
    built.reserve(last - first);
    for (size_t start = 0; start <= path.size();) {
        size_t slash = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            if (!built.empty())
                built += '/';
            built += part;
        }
        start = slash + 1;
    }
    return std::string_view(built);
}

// Paths to be looked up, each with a value, in one table: the check asks
// after every folder of every member, so a lookup costs a hash and, mostly,
// one comparison. A key is a view of a name that outlives the table.
template <typename Value> class PathTable {
public:
    explicit PathTable(size_t expected) : slots_(std::bit_ceil(std::max<size_t>(expected * 2, 16))) { }

    Value* find(std::string_view path)
    {
        Slot& slot = slotFor(path);
        return slot.used ? &slot.value : nullptr;
    }

    // Adds `path` with `value` unless it is held already; what it holds.
    Value& insert(std::string_view path, Value value)
    {
        if (Slot& slot = slotFor(path); slot.used)
            return slot.value;
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        Slot& slot = slotFor(path);
        slot = { path, std::move(value), true };
        ++count_;
        return slot.value;
    }

private:
    struct Slot {
        std::string_view path;
        Value value {};
        bool used = false;
    };

    // Where `path` is, or the free slot where it would go.
    Slot& slotFor(std::string_view path)
    {
        size_t mask = slots_.size() - 1;
        for (size_t at = std::hash<std::string_view>()(path) & mask;; at = (at + 1) & mask)
            if (!slots_[at].used || slots_[at].path == path)
                return slots_[at];
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (Slot& slot : old)
            if (slot.used)
                slotFor(slot.path) = std::move(slot);
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
};

// Names put together during the check, in blocks that never move, so a
// view of one lasts as long as the store.
class NameStore {
public:
    std::string_view keep(std::string_view name)
    {
        if (blocks_.empty() || blocks_.front().capacity() - blocks_.front().size() < name.size()) {
            blocks_.emplace_front();
            blocks_.front().reserve(std::max<size_t>(name.size(), 4096));
        }
        std::string& block = blocks_.front();
        size_t from = block.size();
        block += name;
        return std::string_view(block).substr(from, name.size());
    }

private:
    std::forward_list<std::string> blocks_;
};

// The last component of a path rootPathOf gave.
std::string_view lastComponent(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// One field of a control file: its name as written, and the text of its
// value, which runs from its first line on through its continuation lines
// (blank lines among them are skipped).
struct Field {
    std::string_view name;
    std::string_view text;
};

// The lines of `text`, without their line breaks, in turn (for a range
// for); a break at the very end starts no further line.
class LinesOf {
public:
    explicit LinesOf(std::string_view text) : text_(text) { }

    class Iterator {
    public:
        Iterator(std::string_view text, size_t start) : text_(text), start_(start) { findEnd(); }
        std::string_view operator*() const { return text_.substr(start_, end_ - start_); }
        Iterator& operator++()
        {
            start_ = end_ + 1;
            findEnd();
            return *this;
        }
        bool operator==(const Iterator& other) const { return start_ == other.start_; }

    private:
        void findEnd()
        {
            start_ = std::min(start_, text_.size());
            end_ = std::min(text_.find('\n', start_), text_.size());
        }
        std::string_view text_;
        size_t start_;
        size_t end_ = 0;
    };

    Iterator begin() const { return { text_, 0 }; }
    Iterator end() const { return { text_, text_.size() }; }

private:
    std::string_view text_;
};

CFExpected_np<std::vector<Field>> parseControl(std::string_view text)
{
    std::vector<Field> fields;
    size_t number = 0;
    for (std::string_view line : LinesOf(text)) {
        ++number;
        if (line.find('\0') != std::string_view::npos)
            return CFFailure_np("its control file holds a NUL byte (line " + std::to_string(number) + ")");
        // Blank lines end a paragraph; every paragraph is read, so a field
        // after one cannot hide from the check.
        if (trimmed(line).empty())
            continue;
        if (line.front() == ' ' || line.front() == '\t') {
            if (fields.empty())
                return CFFailure_np("its control file starts with a continuation line");
            std::string_view& value = fields.back().text;
            value = std::string_view(value.data(), static_cast<size_t>(line.data() + line.size() - value.data()));
            continue;
        }
        size_t colon = line.find(':');
        std::string_view name = colon == std::string_view::npos ? std::string_view() : trimmed(line.substr(0, colon));
        if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) { return isSpace(c); }))
            return CFFailure_np("its control file has a line that is not a field (line " + std::to_string(number)
                                + ")");
        fields.push_back({ name, line.substr(colon + 1) });
    }
    return fields;
}

// The pieces of a field's value: its first line trimmed, then each of its
// continuation lines trimmed (blank ones are none). The value is the
// pieces joined by spaces.
template <typename Each> void forEachPiece(const Field& field, Each each)
{
    bool first = true;
    for (std::string_view line : LinesOf(field.text)) {
        std::string_view piece = trimmed(line);
        if (first || !piece.empty())
            each(piece, first);
        first = false;
    }
}

std::string valueOf(const Field& field)
{
    std::string value;
    forEachPiece(field, [&](std::string_view piece, bool first) {
        if (!first)
            value += ' ';
        value += piece;
    });
    return value;
}

// The first word of a relationship field's value that `stop` takes, of
// every word that could be a package name: "a (>= 1) | b:any, c" gives a,
// 1, b, any, c. dpkg reads only the names, but a field it would refuse is
// read here as loosely as it might be meant, so no spelling hides a name
// from the check.
template <typename Stop> std::optional<std::string_view> firstWordIn(const Field& field, Stop stop)
{
    std::optional<std::string_view> found;
    forEachPiece(field, [&](std::string_view piece, bool) {
        for (size_t start = 0; !found && start < piece.size();) {
            size_t end = std::min(piece.find_first_of(" \t\r\n,|()[]<>=!:", start), piece.size());
            if (end > start && stop(piece.substr(start, end - start)))
                found = piece.substr(start, end - start);
            start = end + 1;
        }
    });
    return found;
}

std::string capitalised(const std::string& field)
{
    std::string out = field;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::optional<std::string> controlRefusal(const std::string& control, const DeviceRules& device)
{
    if (control.size() > PackageMaxControlBytes)
        return "its control file is over " + std::to_string(PackageMaxControlBytes / 1024) + " KiB";
    CFExpected_np<std::vector<Field>> fields = parseControl(control);
    if (!fields)
        return fields.error().message;
    auto owned = [&](std::string_view name) {
        return std::any_of(device.ownedPackages.begin(), device.ownedPackages.end(),
                           [&](const std::string& own) { return equalsIgnoringCase(own, name); });
    };
    bool named = false, placed = false;
    for (const Field& field : *fields) {
        if (equalsIgnoringCase(field.name, "package")) {
            named = true;
            std::string value = valueOf(field);
            if (!isPackageName(value))
                return "'" + shown(value) + "' is not a package name";
            if (owned(value))
                return value + " is part of the device; no package may take its name";
        } else if (equalsIgnoringCase(field.name, "architecture")) {
            placed = true;
            std::string value = valueOf(field);
            if (value != device.architecture && value != "all")
                return "its architecture is " + shown(value) + "; this device takes " + device.architecture + " or all";
        } else if (equalsIgnoringCase(field.name, "conflicts") || equalsIgnoringCase(field.name, "replaces")
                   || equalsIgnoringCase(field.name, "breaks") || equalsIgnoringCase(field.name, "provides")) {
            if (auto name = firstWordIn(field, owned))
                return capitalised(lowered(field.name)) + " names " + shown(lowered(*name))
                    + ", which is part of the device";
        }
    }
    if (!named)
        return std::string("its control file names no package");
    if (!placed)
        return std::string("its control file states no architecture");
    return std::nullopt;
}

std::optional<std::string> controlMembersRefusal(const std::vector<PackageMember>& members)
{
    std::vector<std::string_view> scripts;
    std::string built;
    for (const PackageMember& member : members) {
        CFExpected_np<std::string_view> path = rootPathOf(member.path, built);
        if (!path)
            return "its control archive: " + path.error().message;
        auto script = std::find(MaintainerScripts.begin(), MaintainerScripts.end(), lastComponent(*path));
        if (!path->empty() && script != MaintainerScripts.end()
            && std::find(scripts.begin(), scripts.end(), *script) == scripts.end())
            scripts.push_back(*script);
        else if (member.kind != PackageMember::Kind::file && member.kind != PackageMember::Kind::folder)
            return "its control archive holds " + shown(member.path) + ", which is not a plain file";
    }
    if (scripts.empty())
        return std::nullopt;
    std::string list;
    for (std::string_view script : scripts) {
        if (!list.empty())
            list += ", ";
        list += script;
    }
    return "packages with maintainer scripts are not installed on this device (this one has " + list + ")";
}

std::optional<std::string> membersRefusal(const std::vector<PackageMember>& members, const DeviceRules& device)
{
    if (members.size() > PackageMaxMembers)
        return "it has " + std::to_string(members.size()) + " members; the limit is "
            + std::to_string(PackageMaxMembers);
    uint64_t total = 0;
    for (const PackageMember& member : members) {
        if (member.kind != PackageMember::Kind::file)
            continue;
        total += std::min(member.size, PackageMaxInstalledBytes + 1);
        if (total > PackageMaxInstalledBytes)
            return "its files come to more than " + std::to_string(PackageMaxInstalledBytes >> 20) + " MiB, the limit";
    }

    // Every member's path below the root, and the package's own links and
    // files to be looked up. The paths are views of the members' own
    // names, or of the names put together in `kept`.
    NameStore kept;
    std::vector<std::string_view> paths, files;
    PathTable<bool> links(members.size());
    paths.reserve(members.size());
    std::string built;
    for (const PackageMember& member : members) {
        CFExpected_np<std::string_view> path = rootPathOf(member.path, built);
        if (!path)
            return path.error().message;
        if (!built.empty())
            path = kept.keep(built);
        if (member.kind == PackageMember::Kind::symlink)
            links.insert(*path, true);
        else if (member.kind == PackageMember::Kind::file)
            files.push_back(*path);
        paths.push_back(*path);
    }
    // Files are looked up only for hard links, which few packages have.
    std::optional<PathTable<bool>> fileSet;

    // Which paths are links in the device's root, each asked once; a key
    // is a view of a path in `paths` or `kept`.
    PathTable<bool> rootLinks(members.size());
    // Why a path through `prefix` is refused, if it is: it is a link the
    // package ships or one in the device's root. `lasting` says whether
    // `prefix` views a name that outlives the check.
    auto linkAt = [&](std::string_view prefix, bool lasting) -> std::optional<std::string> {
        if (links.find(prefix))
            return "./" + shown(prefix) + ", a link in the package";
        bool* isLink = rootLinks.find(prefix);
        if (!isLink)
            isLink = &rootLinks.insert(lasting ? prefix : kept.keep(prefix),
                                       device.isLinkInRoot && device.isLinkInRoot(prefix));
        if (*isLink)
            return "./" + shown(prefix) + ", a link on the device";
        return std::nullopt;
    };

    std::string at;
    std::vector<std::string_view> steps;
    for (size_t m = 0; m < members.size(); ++m) {
        const PackageMember& member = members[m];
        std::string_view path = paths[m];
        if (member.kind == PackageMember::Kind::other)
            return shown(member.path) + " is a device file, pipe or socket, which this device does not install";
        if (member.setId && member.kind != PackageMember::Kind::symlink)
            return shown(member.path) + " is set-user-ID or set-group-ID, which this device does not install";
        // Through every folder above it; a folder also not through itself.
        for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            if (auto link = linkAt(path.substr(0, slash), true))
                return shown(member.path) + " passes through " + *link;
        if (member.kind == PackageMember::Kind::folder && !path.empty())
            if (auto link = linkAt(path, true))
                return shown(member.path) + " passes through " + *link;

        if (member.kind == PackageMember::Kind::symlink) {
            if (path.empty())
                return "the package makes its root a link";
            if (member.target.empty())
                return shown(member.path) + " is a link to nothing";
            if (std::any_of(member.target.begin(), member.target.end(), isControlCharacter))
                return shown(member.path) + " is a link whose target has a control character";
            if (member.target.front() == '/')
                return shown(member.path) + " is a link to " + shown(member.target) + ", which leaves the device";
            if (member.target.size() > PackageMaxPathBytes)
                return shown(member.path) + " is a link to a name of more than " + std::to_string(PackageMaxPathBytes)
                    + " bytes, longer than the device's file system takes";
            // Followed from the link's folder: never above the root, and
            // never on through another link, where ".." would mean
            // somewhere else.
            size_t slash = path.rfind('/');
            at.assign(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
            steps.clear();
            std::string_view target = member.target;
            for (size_t start = 0; start <= target.size();) {
                size_t end = std::min(target.find('/', start), target.size());
                std::string_view step = target.substr(start, end - start);
                if (!step.empty() && step != ".")
                    steps.push_back(step);
                start = end + 1;
            }
            for (size_t s = 0; s < steps.size(); ++s) {
                if (steps[s] == "..") {
                    if (at.empty())
                        return shown(member.path) + " is a link to " + shown(member.target)
                            + ", which leaves the device";
                    size_t up = at.rfind('/');
                    at.resize(up == std::string::npos ? 0 : up);
                    continue;
                }
                if (!at.empty())
                    at += '/';
                at += steps[s];
                if (s + 1 < steps.size())
                    if (auto link = linkAt(at, false))
                        return shown(member.path) + " is a link to " + shown(member.target) + ", which passes through "
                            + *link;
            }
        } else if (member.kind == PackageMember::Kind::hardlink) {
            CFExpected_np<std::string_view> target = rootPathOf(member.target, built);
            if (!target)
                return shown(member.path) + " is a hard link to " + shown(member.target) + ", outside the device";
            if (!fileSet) {
                fileSet.emplace(files.size());
                for (std::string_view file : files)
                    fileSet->insert(file, true);
            }
            if (!fileSet->find(*target))
                return shown(member.path) + " is a hard link to " + shown(member.target)
                    + ", which is not a file of the package";
        }
    }
    return std::nullopt;
}

} // namespace

CFExpected_np<std::vector<PackageMember>> parseMemberList(std::string_view listing)
{
    std::vector<PackageMember> members;
    if (CFExpected_np<> read = parseMemberList(listing, members); !read)
        return CFFailure_np(std::move(read.error().message));
    return members;
}

CFExpected_np<> parseMemberList(std::string_view listing, std::vector<PackageMember>& members)
{
    size_t count = 0;
    for (std::string_view line : LinesOf(listing)) {
        if (count == members.size())
            members.emplace_back();
        if (!parseMemberLine(line, members[count])) {
            members.resize(count);
            return CFFailure_np("line " + std::to_string(count + 1) + " of its member list is not one tar writes");
        }
        ++count;
    }
    members.resize(count);
    return {};
}

std::optional<std::string> packageRefusal(const PackageContents& package, const DeviceRules& device)
{
    if (auto why = controlRefusal(package.control, device))
        return why;
    if (auto why = controlMembersRefusal(package.controlMembers))
        return why;
    return membersRefusal(package.members, device);
}

bool isPackageName(std::string_view name)
{
    auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (name.size() < 2 || !plain(name[0]))
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return plain(c) || c == '+' || c == '-' || c == '.'; });
}

} // namespace simdev

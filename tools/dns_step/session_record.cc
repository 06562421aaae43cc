/*
 * Stores lists of name and value pairs as small text files in a directory given by descriptor, and
 * reads them back. writeFields and readFields deal with the file itself; the DNS record functions
 * translate between a DnsRecord and such pairs. Order and repeated names survive the round trip,
 * which the record relies on for its servers and domains.
 */
#include "session_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace qel::dns_step {

namespace {

// Far beyond any real record (a few hundred routes).
constexpr off_t kMaxRecordBytes = 256 * 1024;

const char* backendName(Backend backend) {
    switch (backend) {
        case Backend::Resolved:
            return "resolved";
        case Backend::Resolvconf:
            return "resolvconf";
        case Backend::None:
            break;
    }
    return "none";
}

// Unknown or missing text becomes None and does not make the record unreadable.
Backend backendFrom(std::string_view text) {
    if (text == "resolved") return Backend::Resolved;
    if (text == "resolvconf") return Backend::Resolvconf;
    return Backend::None;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

bool writeFields(int dirFd, const char* name, const Fields& fields) {
    std::string text;
    for (const auto& [key, value] : fields) {
        // A line break would start a new line on reading, and '=' in a key would move the split:
        // key "a=b" with value "c" would come back as "a" and "b=c". A value may hold '=', since
        // readFields splits at the first one.
        if (key.find_first_of("=\n") != std::string::npos || value.find('\n') != std::string::npos) return false;
        text += key + "=" + value + "\n";
    }
    const std::string aside = std::string(name) + ".new";
    // A file left by an interrupted write would make O_EXCL fail, so it is removed first.
    unlinkat(dirFd, aside.c_str(), 0);
    int fd = openat(dirFd, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The content is flushed before the rename, so that the final name is not given to a file
    // whose data has yet to reach the disk.
    const bool written = writeAll(fd, text) && fsync(fd) == 0;
    close(fd);
    if (written && renameat(dirFd, aside.c_str(), dirFd, name) == 0) return true;
    unlinkat(dirFd, aside.c_str(), 0);
    return false;
}

std::optional<Fields> readFields(int dirFd, const char* name) {
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO, which the type
    // check then refuses.
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & 077) &&
        st.st_size <= kMaxRecordBytes) {
        text.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
        }
        text.resize(got);
    } else {
        close(fd);
        return std::nullopt;
    }
    close(fd);
    Fields fields;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a torn last line is left out
        std::string_view line(text.data() + at, end - at);
        if (auto eq = line.find('='); eq != std::string_view::npos)
            fields.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        at = end + 1;
    }
    return fields;
}

std::string field(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return "";
}

bool writeDnsRecord(int dirFd, const DnsRecord& record) {
    Fields fields{
        {"dev", record.dev}, {"ifindex", std::to_string(record.ifindex)}, {"backend", backendName(record.backend)}};
    for (const auto& server : record.applied.servers) fields.emplace_back("dns", server);
    for (const auto& domain : record.applied.domains) fields.emplace_back("domain", domain);
    return writeFields(dirFd, kDnsRecord, fields);
}

std::optional<DnsRecord> readDnsRecord(int dirFd) {
    auto fields = readFields(dirFd, kDnsRecord);
    if (!fields) return std::nullopt;
    DnsRecord record;
    record.dev = field(*fields, "dev");
    const std::string index = field(*fields, "ifindex");
    auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), record.ifindex);
    // The whole text must be a number above 0: "12x" stops before the x and an empty string gives
    // an error, and either one refuses the record.
    if (!isDeviceName(record.dev) || ec != std::errc() || end != index.data() + index.size() || record.ifindex <= 0)
        return std::nullopt;
    record.backend = backendFrom(field(*fields, "backend"));
    for (const auto& [key, value] : *fields) {
        // A malformed address or domain is left out and the rest kept, whereas a bad dev or
        // ifindex above refuses the whole record.
        if (key == "dns" && isAddress(value)) record.applied.servers.push_back(value);
        if (key == "domain" && isHostName(value)) record.applied.domains.push_back(value);
    }
    return record;
}

}  // namespace qel::dns_step

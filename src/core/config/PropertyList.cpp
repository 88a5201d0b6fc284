#include "core/config/PropertyList.h"

#include <plist/plist.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "core/runtime/Error.h"
#include "core/runtime/Utf8.h"

namespace orvex {

namespace {

// Property-list dates count from 2001-01-01T00:00:00Z.
constexpr std::chrono::seconds referenceEpoch{978307200};

struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistDeleter>;

// Whether a date node lies before the reference date, read from its binary encoding: a
// header of eight bytes, then the date's marker and its seconds as a big-endian double.
bool isBeforeReference(plist_t date) {
    char* encoded = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(date, &encoded, &length);
    const std::unique_ptr<char, void (*)(char*)> owned(encoded, plist_to_bin_free);
    constexpr std::uint32_t marker = 8;
    return encoded != nullptr && length > marker + 1 &&
           static_cast<unsigned char>(encoded[marker]) == 0x33 &&
           (static_cast<unsigned char>(encoded[marker + 1]) & 0x80) != 0;
}

// libplist hands a date out as its seconds since the reference date, cut towards zero, and
// the size of the fraction left over, which has the sign of the whole date. Within a second
// either side of the reference date the seconds do not carry that sign.
std::chrono::microseconds dateSinceReference(plist_t date) {
    std::int32_t seconds = 0;
    std::int32_t fraction = 0;
    plist_get_date_val(date, &seconds, &fraction);
    const bool before = seconds < 0 || (seconds == 0 && fraction != 0 && isBeforeReference(date));
    // Widened first: for a date beyond 32-bit seconds libplist's fraction is any number.
    const std::int64_t microseconds = fraction;
    return std::chrono::seconds(seconds) +
           std::chrono::microseconds(before ? -microseconds : microseconds);
}

Error parseError(std::string message) {
    return Error(std::string(domains::propertyList), 1, std::move(message));
}

PropertyList fromNode(plist_t node, int depth);

// Reads a big-endian unsigned number of `size` bytes at `at`; nothing past the data's end.
std::optional<std::uint64_t> bigEndian(std::string_view data, std::uint64_t at,
                                       std::uint64_t size) {
    if (size == 0 || size > 8 || at > data.size() || size > data.size() - at) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::uint64_t index = 0; index < size; ++index) {
        value = (value << 8) | static_cast<unsigned char>(data[at + index]);
    }
    return value;
}

// libplist aborts the process (an assertion) when a dictionary key of a binary list holds a
// NUL character. Such a list is refused before libplist reads it: every dictionary's keys are
// looked up through the trailer and offset table, and a list whose structure does not hold
// together for this check is refused as well. Nothing here trusts a count or an offset.
bool binaryKeysAreReadable(std::string_view data) {
    constexpr std::size_t headerSize = 8;
    constexpr std::size_t trailerSize = 32;
    if (data.size() < headerSize + trailerSize) {
        return false;
    }
    const std::uint64_t trailer = data.size() - trailerSize;
    const auto offsetSize = bigEndian(data, trailer + 6, 1);
    const auto referenceSize = bigEndian(data, trailer + 7, 1);
    const auto objects = bigEndian(data, trailer + 8, 8);
    const auto table = bigEndian(data, trailer + 24, 8);
    if (!offsetSize || !referenceSize || *offsetSize < 1 || *offsetSize > 8 || *referenceSize < 1 ||
        *referenceSize > 8 || !objects || !table || *table > trailer ||
        *objects > (trailer - *table) / *offsetSize) {
        return false;
    }
    const auto objectOffset = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
        if (index >= *objects) {
            return std::nullopt;
        }
        const auto offset = bigEndian(data, *table + index * *offsetSize, *offsetSize);
        if (!offset || *offset < headerSize || *offset >= trailer) {
            return std::nullopt;
        }
        return offset;
    };
    // An object's count: the marker's low nibble, or the integer object that follows it.
    const auto countAt = [&](std::uint64_t offset,
                             std::uint64_t& start) -> std::optional<std::uint64_t> {
        const auto marker = static_cast<unsigned char>(data[offset]);
        start = offset + 1;
        if ((marker & 0x0F) != 0x0F) {
            return marker & 0x0F;
        }
        const auto integerMarker = bigEndian(data, offset + 1, 1);
        if (!integerMarker || (*integerMarker & 0xF0) != 0x10 || (*integerMarker & 0x0F) > 3) {
            return std::nullopt;
        }
        const std::uint64_t size = std::uint64_t{1} << (*integerMarker & 0x0F);
        start = offset + 2 + size;
        return bigEndian(data, offset + 2, size);
    };
    for (std::uint64_t index = 0; index < *objects; ++index) {
        const auto offset = objectOffset(index);
        if (!offset) {
            return false;
        }
        if ((static_cast<unsigned char>(data[*offset]) & 0xF0) != 0xD0) {
            continue;
        }
        std::uint64_t keys = 0;
        const auto count = countAt(*offset, keys);
        if (!count || keys > trailer || *count > (trailer - keys) / *referenceSize) {
            return false;
        }
        for (std::uint64_t entry = 0; entry < *count; ++entry) {
            const auto reference = bigEndian(data, keys + entry * *referenceSize, *referenceSize);
            const auto keyOffset = reference ? objectOffset(*reference) : std::nullopt;
            if (!keyOffset) {
                return false;
            }
            const auto type = static_cast<unsigned char>(data[*keyOffset]) & 0xF0;
            if (type != 0x50 && type != 0x60) {
                continue;  // Not a string: libplist refuses it as a key itself.
            }
            std::uint64_t start = 0;
            const auto length = countAt(*keyOffset, start);
            const std::uint64_t unit = type == 0x60 ? 2 : 1;
            if (!length || start > trailer || *length > (trailer - start) / unit) {
                return false;
            }
            for (std::uint64_t at = 0; at < *length; ++at) {
                if (bigEndian(data, start + at * unit, unit) == 0u) {
                    return false;
                }
            }
        }
    }
    return true;
}

PropertyList::Dictionary dictionaryFromNode(plist_t node, int depth) {
    PropertyList::Dictionary result;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    if (iterator == nullptr) {
        return result;
    }
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        if (item == nullptr) {
            std::free(key);
            break;
        }
        std::string name = key != nullptr ? key : "";
        std::free(key);
        result.insert_or_assign(std::move(name), fromNode(item, depth + 1));
    }
    std::free(iterator);
    return result;
}

PropertyList fromNode(plist_t node, int depth) {
    // The binary decoder already refuses reference cycles; this bounds the recursion of
    // pathologically deep but finite input.
    if (depth > 512) {
        throw parseError("The property list is nested too deeply.");
    }
    switch (plist_get_node_type(node)) {
        case PLIST_DICT:
            return dictionaryFromNode(node, depth);
        case PLIST_ARRAY: {
            PropertyList::Array items;
            const std::uint32_t count = plist_array_get_size(node);
            items.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                items.push_back(fromNode(plist_array_get_item(node, i), depth + 1));
            }
            return items;
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return std::string(text != nullptr ? text : "", text != nullptr ? length : 0);
        }
        case PLIST_UINT:
        case PLIST_UID: {
            std::uint64_t number = 0;
            if (plist_get_node_type(node) == PLIST_UID) {
                plist_get_uid_val(node, &number);
            } else {
                plist_get_uint_val(node, &number);
            }
            // libplist keeps negative integers in two's complement.
            return static_cast<std::int64_t>(number);
        }
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return flag != 0;
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return number;
        }
        case PLIST_DATE:
            return PropertyList::Date(referenceEpoch + dateSinceReference(node));
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            PropertyList::Data data;
            if (bytes != nullptr) {
                data.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                            reinterpret_cast<const std::uint8_t*>(bytes) + length);
            }
            return data;
        }
        case PLIST_NONE:
            break;
    }
    throw parseError("The property list holds a value of an unknown type.");
}

Error unwritable(std::string message) {
    return Error(std::string(domains::propertyList), 2, std::move(message));
}

// The writer takes C strings, and the binary encoding stores text as UTF-16: a string that
// either would cut short or mangle is refused instead of written differently.
const std::string& writableText(const std::string& text, PropertyList::Format format) {
    if (text.find('\0') != std::string::npos) {
        throw unwritable("A property-list string holds a NUL character.");
    }
    if (format == PropertyList::Format::binary && !isValidUtf8(text)) {
        throw unwritable("A property-list string is not valid UTF-8.");
    }
    return text;
}

plist_t toNode(const PropertyList& list, PropertyList::Format format);

struct NodeBuilder {
    PropertyList::Format format;

    plist_t operator()(const PropertyList::Dictionary& dictionary) const {
        PlistNode node(plist_new_dict());
        for (const auto& [key, item] : dictionary) {
            const std::string& name = writableText(key, format);
            plist_t value = toNode(item, format);
            plist_dict_set_item(node.get(), name.c_str(), value);
        }
        return node.release();
    }
    plist_t operator()(const PropertyList::Array& array) const {
        PlistNode node(plist_new_array());
        for (const auto& item : array) {
            plist_array_append_item(node.get(), toNode(item, format));
        }
        return node.release();
    }
    plist_t operator()(const std::string& text) const {
        return plist_new_string(writableText(text, format).c_str());
    }
    plist_t operator()(std::int64_t number) const {
        return plist_new_uint(static_cast<std::uint64_t>(number));
    }
    plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
    plist_t operator()(double number) const { return plist_new_real(number); }
    plist_t operator()(const PropertyList::Date& date) const {
        const auto sinceReference = date.time_since_epoch() - referenceEpoch;
        const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceReference);
        const auto microseconds = sinceReference - seconds;
        if (seconds.count() < std::numeric_limits<std::int32_t>::min() ||
            seconds.count() > std::numeric_limits<std::int32_t>::max()) {
            throw unwritable("A property-list date lies outside the years 1933 to 2069.");
        }
        return plist_new_date(static_cast<std::int32_t>(seconds.count()),
                              static_cast<std::int32_t>(microseconds.count()));
    }
    plist_t operator()(const PropertyList::Data& data) const {
        return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
};

plist_t toNode(const PropertyList& list, PropertyList::Format format) {
    return std::visit(NodeBuilder{format}, list.value());
}

}  // namespace

const PropertyList* PropertyList::find(std::string_view key) const {
    const auto* entries = dictionary();
    if (entries == nullptr) {
        return nullptr;
    }
    const auto found = entries->find(key);
    return found == entries->end() ? nullptr : &found->second;
}

std::optional<std::map<std::string, std::string>> PropertyList::stringDictionary() const {
    const auto* entries = dictionary();
    if (entries == nullptr) {
        return std::nullopt;
    }
    std::map<std::string, std::string> strings;
    for (const auto& [key, item] : *entries) {
        const auto* text = item.string();
        if (text == nullptr) {
            return std::nullopt;
        }
        strings.emplace(key, *text);
    }
    return strings;
}

PropertyList PropertyList::fromStrings(const std::map<std::string, std::string>& strings) {
    Dictionary entries;
    for (const auto& [key, text] : strings) {
        entries.emplace(key, text);
    }
    return entries;
}

PropertyList PropertyList::parse(std::string_view data) {
    if (data.empty()) {
        throw parseError("The property list is empty.");
    }
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw parseError("The property list is too large.");
    }
    if (data.starts_with("bplist00") && !binaryKeysAreReadable(data)) {
        throw parseError("The data is not a property list.");
    }
    plist_t raw = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &raw);
    PlistNode root(raw);
    if (root == nullptr) {
        throw parseError("The data is not a property list.");
    }
    return fromNode(root.get(), 0);
}

PropertyList PropertyList::readFile(const std::filesystem::path& path) {
    return parse(readWholeFile(path));
}

std::string PropertyList::serialize(Format format) const {
    PlistNode root(toNode(*this, format));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (format == Format::xml) {
        plist_to_xml(root.get(), &bytes, &length);
    } else {
        plist_to_bin(root.get(), &bytes, &length);
    }
    std::string result(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    if (format == Format::xml) {
        plist_to_xml_free(bytes);
    } else {
        plist_to_bin_free(bytes);
    }
    return result;
}

std::string readWholeFile(const std::filesystem::path& path) {
    // Looked at before it is opened: opening a FIFO waits for a writer, which may never come.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        throw posixError(error ? error.value() : ENOENT);
    }
    // A folder opens like a file but reads as nothing: it is refused as the system would.
    if (std::filesystem::is_directory(status)) {
        throw posixError(EISDIR);
    }
    // A FIFO, a socket or a device may never end, or never answer.
    if (!std::filesystem::is_regular_file(status)) {
        throw Error(std::string(domains::posix), EINVAL, "not a regular file");
    }
    const auto tooLarge = [] {
        return Error(
            std::string(domains::posix), EFBIG,
            "the file is larger than " + std::to_string(maximumWholeFileBytes >> 20) + " MiB");
    };
    if (std::filesystem::file_size(path, error) > maximumWholeFileBytes && !error) {
        throw tooLarge();
    }
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw posixError(errno != 0 ? errno : EIO);
    }
    std::string content;
    std::array<char, 65536> buffer{};
    while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
           file.gcount() > 0) {
        // The file may grow while it is read.
        if (content.size() + static_cast<std::size_t>(file.gcount()) > maximumWholeFileBytes) {
            throw tooLarge();
        }
        content.append(buffer.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) {
        throw posixError(errno != 0 ? errno : EIO);
    }
    return content;
}

}  // namespace orvex

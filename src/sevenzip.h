// The few COM-style interfaces of 7-Zip's format library (7z.so, 7z.dll) that unpacking needs, declared
// from the layout the library documents, and the loading of the library itself. Only reading is declared.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "AutoProcess.h"

namespace sevenzip {

static_assert(sizeof(void*) == 8, "the engine is loaded only as a 64-bit library");

using HResult = std::int32_t;
using PropId = std::uint32_t;

constexpr HResult s_ok = 0;
constexpr HResult s_false = 1;
constexpr HResult e_notimpl = static_cast<HResult>(0x80004001u);
constexpr HResult e_nointerface = static_cast<HResult>(0x80004002u);
constexpr HResult e_abort = static_cast<HResult>(0x80004004u);
constexpr HResult e_fail = static_cast<HResult>(0x80004005u);
constexpr HResult e_outofmemory = static_cast<HResult>(0x8007000Eu);

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
bool operator==(const Guid& a, const Guid& b);

/// The ID of the engine's interface in `group`, number `id`.
constexpr Guid engine_iid(std::uint8_t group, std::uint8_t id) {
    return Guid{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, id, 0, 0}};
}

constexpr Guid iid_unknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr Guid iid_progress = engine_iid(0, 0x05);
constexpr Guid iid_sequential_in_stream = engine_iid(3, 0x01);
constexpr Guid iid_sequential_out_stream = engine_iid(3, 0x02);
constexpr Guid iid_in_stream = engine_iid(3, 0x03);
constexpr Guid iid_crypto_get_text_password = engine_iid(5, 0x10);
constexpr Guid iid_archive_open_callback = engine_iid(6, 0x10);
constexpr Guid iid_archive_extract_callback = engine_iid(6, 0x20);
constexpr Guid iid_in_archive = engine_iid(6, 0x60);
/// The class of the 7z format's handler (format number 7).
constexpr Guid clsid_7z_handler{0x23170F69, 0x40C1, 0x278A, {0x10, 0, 0, 0x01, 0x10, 0x07, 0, 0}};

using Bstr = wchar_t*;

enum VarType : std::uint16_t {
    vt_empty = 0,
    vt_bstr = 8,
    vt_bool = 11,
    vt_ui4 = 19,
    vt_ui8 = 21,
    vt_filetime = 64,
};

/// Windows' PROPVARIANT (24 bytes there, its union holding two-pointer members) and the library's own
/// 16-byte one elsewhere. Start every one empty; a string in it belongs to the library's allocator.
struct PropVariant {
    struct FileTimeParts {
        std::uint32_t low;
        std::uint32_t high;
    };

    std::uint16_t vt = vt_empty;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint16_t reserved3 = 0;
    union {
        std::int16_t bool_value;
        std::uint32_t ui4;
        std::uint64_t ui8;
        FileTimeParts filetime;
        Bstr bstr;
#ifdef _WIN32
        unsigned char padding[16];
#endif
    };
};
#ifdef _WIN32
static_assert(sizeof(PropVariant) == 24 && sizeof(wchar_t) == 2);
#else
static_assert(sizeof(PropVariant) == 16 && sizeof(wchar_t) == 4);
#endif

// Item properties.
constexpr PropId kpid_path = 3;
constexpr PropId kpid_is_dir = 6;
constexpr PropId kpid_attrib = 9;
constexpr PropId kpid_mtime = 12;
constexpr PropId kpid_encrypted = 15;
constexpr PropId kpid_is_anti = 21;
constexpr PropId kpid_sym_link = 54;
constexpr PropId kpid_is_alt_stream = 63;
constexpr PropId kpid_hard_link = 90;

// Extraction: what the engine asks of an item, and how an item ended.
constexpr std::int32_t ask_extract = 0;
enum OperationResult : std::int32_t {
    op_ok = 0,
    op_unsupported_method,
    op_data_error,
    op_crc_error,
    op_unavailable,
    op_unexpected_end,
    op_data_after_end,
    op_is_not_arc,
    op_headers_error,
    op_wrong_password,
};

// The interfaces. Their IUnknown has no virtual destructor (the library says so through GetModuleProp),
// so none is declared here: a virtual one would shift every slot of the table. Each destructor is protected
// and plain instead, since an engine object ends through Release, never through delete.
struct IUnknown {
    virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown {
    virtual HResult Read(void* data, std::uint32_t size, std::uint32_t* processed) = 0;

protected:
    ~ISequentialInStream() = default;
};

struct IInStream : ISequentialInStream {
    virtual HResult Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) = 0;

protected:
    ~IInStream() = default;
};

struct ISequentialOutStream : IUnknown {
    virtual HResult Write(const void* data, std::uint32_t size, std::uint32_t* processed) = 0;

protected:
    ~ISequentialOutStream() = default;
};

struct IProgress : IUnknown {
    virtual HResult SetTotal(std::uint64_t total) = 0;
    virtual HResult SetCompleted(const std::uint64_t* completed) = 0;

protected:
    ~IProgress() = default;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HResult SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) = 0;
    virtual HResult SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

struct IArchiveExtractCallback : IProgress {
    virtual HResult GetStream(std::uint32_t index, ISequentialOutStream** stream, std::int32_t ask_mode) = 0;
    virtual HResult PrepareOperation(std::int32_t ask_mode) = 0;
    virtual HResult SetOperationResult(std::int32_t result) = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HResult CryptoGetTextPassword(Bstr* password) = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

struct IInArchive : IUnknown {
    virtual HResult Open(IInStream* stream, const std::uint64_t* max_check_start,
                         IArchiveOpenCallback* callback) = 0;
    virtual HResult Close() = 0;
    virtual HResult GetNumberOfItems(std::uint32_t* count) = 0;
    virtual HResult GetProperty(std::uint32_t index, PropId id, PropVariant* value) = 0;
    virtual HResult Extract(const std::uint32_t* indices, std::uint32_t count, std::int32_t test_mode,
                            IArchiveExtractCallback* callback) = 0;
    virtual HResult GetArchiveProperty(PropId id, PropVariant* value) = 0;
    virtual HResult GetNumberOfProperties(std::uint32_t* count) = 0;
    virtual HResult GetPropertyInfo(std::uint32_t index, Bstr* name, PropId* id, std::uint16_t* type) = 0;
    virtual HResult GetNumberOfArchiveProperties(std::uint32_t* count) = 0;
    virtual HResult GetArchivePropertyInfo(std::uint32_t index, Bstr* name, PropId* id,
                                           std::uint16_t* type) = 0;

protected:
    ~IInArchive() = default;
};

/// A reference to an engine object, released when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p_) {
            p_->Release();
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    /// Where a function that hands out a new reference puts it.
    void** out() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

/// The reference count of an object that we hand to the engine: atomic, since the engine may call from its
/// own threads. The object deletes itself on the last release.
template <class Self>
class Counted {
public:
    std::uint32_t add_ref() { return ++refs_; }
    std::uint32_t release() {
        std::uint32_t left = --refs_;
        if (left == 0) {
            delete static_cast<Self*>(this);
        }
        return left;
    }

private:
    std::atomic<std::uint32_t> refs_{1};
};

/// The loaded library: its two entry points for us.
struct Engine {
    std::string path;
    HResult (*create_object)(const Guid* clsid, const Guid* iid, void** object) = nullptr;
    void (*free_string)(Bstr) = nullptr;

    /// Empties `value`, freeing a string with the library's own allocator.
    void clear(PropVariant& value) const;
};

/// Where the library belongs: /usr/lib/p7zip/7z.so, or 7z.dll beside the program on Windows.
std::string default_library_path();

/// The library at `path`, loaded once for the life of the process, or the reason why it cannot serve (in
/// Chinese, naming the file and where it belongs). Safe to call from any thread.
Result<const Engine*> load_engine(const std::string& path);

}  // namespace sevenzip

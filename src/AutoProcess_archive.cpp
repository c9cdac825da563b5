// Unpacking a downloaded 7z archive. 7-Zip's own engine opens the archive and decodes each item into a
// stream that we hand it; what an entry may be, where it may go, and every write on disk are ours.
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "AutoProcess.h"
#include "AutoProcess_unpack_disk.h"
#include "sevenzip.h"

namespace {

using namespace sevenzip;
using unpack::EntryPath;
using unpack::Failure;

const char* const encrypted_reason = "压缩包已加密,需要密码才能解压";

/// What one unpacking shares with the objects it hands to the engine, which may call from its threads.
struct Job {
    std::mutex mutex;
    std::optional<std::string> failure;
    std::atomic<bool> password_asked{false};

    /// Keeps the first reason: later ones are consequences of it.
    void fail(std::string reason) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) {
            failure = std::move(reason);
        }
    }
    std::optional<std::string> first_failure() {
        std::lock_guard<std::mutex> lock(mutex);
        return failure;
    }
};

/// The engine's answer for a callback that failed: the reason is kept in the job.
template <class F>
HResult guarded(Job& job, F&& body) noexcept {
    try {
        return body();
    } catch (const Failure& f) {
        job.fail(f.what());
    } catch (const std::bad_alloc&) {
        job.fail("内存不足");
    } catch (const std::exception& e) {
        job.fail(e.what());
    } catch (...) {
        job.fail("未知错误");
    }
    return e_abort;
}

/// QueryInterface for an object that answers to `ids`, all of them served by the interface `I`.
template <class I>
HResult answer(I* self, const Guid& iid, void** object, std::initializer_list<Guid> ids) {
    for (const Guid& id : ids) {
        if (iid == id) {
            *object = self;
            self->AddRef();
            return s_ok;
        }
    }
    *object = nullptr;
    return e_nointerface;
}

class InStream final : public IInStream, public Counted<InStream> {
public:
    InStream(std::unique_ptr<unpack::ArchiveFile> file, std::shared_ptr<Job> job)
        : file_(std::move(file)), job_(std::move(job)) {}
    std::uint32_t AddRef() override { return add_ref(); }
    std::uint32_t Release() override { return release(); }
    HResult QueryInterface(const Guid& iid, void** object) override {
        return answer<IInStream>(this, iid, object, {iid_unknown, iid_sequential_in_stream, iid_in_stream});
    }
    HResult Read(void* data, std::uint32_t size, std::uint32_t* processed) override {
        if (processed) {
            *processed = 0;
        }
        return guarded(*job_, [&] {
            std::uint32_t n = file_->read(data, size);
            if (processed) {
                *processed = n;
            }
            return s_ok;
        });
    }
    HResult Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) override {
        return guarded(*job_, [&] {
            std::uint64_t now = file_->seek(offset, origin);
            if (position) {
                *position = now;
            }
            return s_ok;
        });
    }
    const unpack::ArchiveFile& file() const { return *file_; }

private:
    std::unique_ptr<unpack::ArchiveFile> file_;
    std::shared_ptr<Job> job_;
};

/// Opening asks for a password only when the archive's names are encrypted; none is given.
class OpenCallback final : public IArchiveOpenCallback,
                           public ICryptoGetTextPassword,
                           public Counted<OpenCallback> {
public:
    explicit OpenCallback(std::shared_ptr<Job> job) : job_(std::move(job)) {}
    std::uint32_t AddRef() override { return add_ref(); }
    std::uint32_t Release() override { return release(); }
    HResult QueryInterface(const Guid& iid, void** object) override {
        if (iid == iid_crypto_get_text_password) {
            return answer<ICryptoGetTextPassword>(this, iid, object, {iid_crypto_get_text_password});
        }
        return answer<IArchiveOpenCallback>(this, iid, object, {iid_unknown, iid_archive_open_callback});
    }
    HResult SetTotal(const std::uint64_t*, const std::uint64_t*) override { return s_ok; }
    HResult SetCompleted(const std::uint64_t*, const std::uint64_t*) override { return s_ok; }
    HResult CryptoGetTextPassword(Bstr* password) override {
        *password = nullptr;
        job_->password_asked = true;
        return e_abort;
    }

private:
    std::shared_ptr<Job> job_;
};

/// What the checks found out about one item before anything is written.
struct Item {
    EntryPath path;
    bool is_dir = false;
    std::optional<unpack::FileTime> mtime;
};

class OutStream final : public ISequentialOutStream, public Counted<OutStream> {
public:
    OutStream(std::shared_ptr<unpack::Destination> destination, std::shared_ptr<Job> job)
        : destination_(std::move(destination)), job_(std::move(job)) {}
    std::uint32_t AddRef() override { return add_ref(); }
    std::uint32_t Release() override { return release(); }
    HResult QueryInterface(const Guid& iid, void** object) override {
        return answer<ISequentialOutStream>(this, iid, object, {iid_unknown, iid_sequential_out_stream});
    }
    HResult Write(const void* data, std::uint32_t size, std::uint32_t* processed) override {
        if (processed) {
            *processed = 0;
        }
        return guarded(*job_, [&] {
            destination_->write(data, size);
            if (processed) {
                *processed = size;
            }
            return s_ok;
        });
    }

private:
    std::shared_ptr<unpack::Destination> destination_;
    std::shared_ptr<Job> job_;
};

std::string item_reason(std::int32_t result, const std::string& name) {
    switch (result) {
        case op_unsupported_method:
            return "条目使用了不支持的压缩方法:" + name;
        case op_data_error:
            return "条目数据已损坏:" + name;
        case op_crc_error:
            return "条目校验失败(CRC 错误):" + name;
        case op_unavailable:
            return "条目数据不可用:" + name;
        case op_unexpected_end:
            return "条目数据意外结束,压缩包不完整:" + name;
        case op_data_after_end:
            return "条目数据之后还有多余的数据:" + name;
        case op_is_not_arc:
        case op_headers_error:
            return "压缩包头部已损坏:" + name;
        case op_wrong_password:
            return encrypted_reason;
        default:
            return "条目解压失败(结果 " + std::to_string(result) + "):" + name;
    }
}

/// Walks the items in the engine's order: folders are made, files written to a temporary file and put in
/// place once the engine reports them good. The first failure ends the walk.
class ExtractCallback final : public IArchiveExtractCallback,
                              public ICryptoGetTextPassword,
                              public Counted<ExtractCallback> {
public:
    ExtractCallback(const std::vector<Item>& items, std::shared_ptr<unpack::Destination> destination,
                    std::shared_ptr<Job> job)
        : items_(items), destination_(std::move(destination)), job_(std::move(job)) {}
    std::uint32_t AddRef() override { return add_ref(); }
    std::uint32_t Release() override { return release(); }
    HResult QueryInterface(const Guid& iid, void** object) override {
        if (iid == iid_crypto_get_text_password) {
            return answer<ICryptoGetTextPassword>(this, iid, object, {iid_crypto_get_text_password});
        }
        return answer<IArchiveExtractCallback>(this, iid, object,
                                               {iid_unknown, iid_progress, iid_archive_extract_callback});
    }
    HResult SetTotal(std::uint64_t) override { return s_ok; }
    HResult SetCompleted(const std::uint64_t*) override { return s_ok; }
    HResult CryptoGetTextPassword(Bstr* password) override {
        *password = nullptr;
        job_->password_asked = true;
        job_->fail(encrypted_reason);
        return e_abort;
    }

    HResult GetStream(std::uint32_t index, ISequentialOutStream** stream, std::int32_t ask_mode) override {
        *stream = nullptr;
        current_ = nullptr;
        if (ask_mode != ask_extract) {
            return s_ok;
        }
        return guarded(*job_, [&] {
            if (index >= items_.size()) {
                throw Failure("引擎给出了不存在的条目");
            }
            const Item& item = items_[index];
            current_ = &item;
            if (item.is_dir) {
                destination_->make_folder(item.path);
                return s_ok;
            }
            destination_->begin_file(item.path);
            *stream = new OutStream(destination_, job_);
            return s_ok;
        });
    }
    HResult PrepareOperation(std::int32_t) override { return s_ok; }
    HResult SetOperationResult(std::int32_t result) override {
        const Item* item = current_;
        current_ = nullptr;
        if (!item) {
            return s_ok;
        }
        if (result != op_ok || job_->first_failure()) {
            destination_->drop_file();
            job_->fail(item_reason(result, item->path.shown));
            return e_abort;
        }
        if (item->is_dir) {
            return s_ok;
        }
        HResult done = guarded(*job_, [&] {
            destination_->finish_file(item->mtime);
            return s_ok;
        });
        if (done != s_ok) {
            destination_->drop_file();
        }
        return done;
    }

private:
    const std::vector<Item>& items_;
    std::shared_ptr<unpack::Destination> destination_;
    std::shared_ptr<Job> job_;
    const Item* current_ = nullptr;
};

/// One property of an item, emptied with the engine's allocator when it goes.
class Property {
public:
    Property(const Engine& engine, IInArchive& archive, std::uint32_t index, PropId id) : engine_(engine) {
        if (archive.GetProperty(index, id, &value_) != s_ok) {
            engine_.clear(value_);
        }
    }
    ~Property() { engine_.clear(value_); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    bool flag() const { return value_.vt == vt_bool && value_.bool_value != 0; }
    std::optional<std::uint32_t> ui4() const {
        return value_.vt == vt_ui4 ? std::optional<std::uint32_t>(value_.ui4) : std::nullopt;
    }
    const wchar_t* text() const { return value_.vt == vt_bstr ? value_.bstr : nullptr; }
    bool has_text() const { return text() && *text(); }
    std::optional<unpack::FileTime> time() const {
        if (value_.vt != vt_filetime) {
            return std::nullopt;
        }
        return (static_cast<unpack::FileTime>(value_.filetime.high) << 32) | value_.filetime.low;
    }

private:
    const Engine& engine_;
    PropVariant value_;
};

/// The checked relative path of an entry named `name`: no root, no "..", and every component a name that
/// Windows takes as a plain file or folder, whatever system this is.
EntryPath entry_path(const std::string& name) {
    EntryPath path;
    path.shown = name;
    if (name.empty()) {
        throw Failure("条目没有名称");
    }
    if (name.front() == '/') {
        throw Failure("条目路径超出目标目录:" + name);
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('/', start);
        path.parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    for (const std::string& part : path.parts) {
        if (part == "..") {
            throw Failure("条目路径超出目标目录:" + name);
        }
    }
    for (const std::string& part : path.parts) {
        if (!platform::is_windows_safe_name(part)) {
            throw Failure("条目名称在 Windows 上不能使用:" + name);
        }
    }
    return path;
}

/// The name of item `index` with "/" between its components on every system.
std::string item_name(const Property& path, std::uint32_t index) {
    const wchar_t* text = path.text();
    if (!text || !*text) {
        throw Failure("第 " + std::to_string(index + 1) + " 个条目没有名称");
    }
    std::wstring wide(text);
#ifdef _WIN32
    // The engine gives Windows' separator, and a backslash inside a stored name as U+F05C.
    for (wchar_t& c : wide) {
        if (c == L'\\') {
            c = L'/';
        } else if (c == 0xF05C) {
            c = L'\\';
        }
    }
#endif
    std::optional<std::string> name = platform::utf8_of_wide(wide);
    if (!name) {
        throw Failure("第 " + std::to_string(index + 1) + " 个条目的名称不是有效的 Unicode 文本");
    }
    return *name;
}

// The Unix file type in the high half of an item's attributes, when the low half carries this flag.
constexpr std::uint32_t attrib_unix_extension = 0x8000;
constexpr std::uint32_t attrib_reparse_point = 0x400;
constexpr std::uint32_t unix_type_mask = 0170000;
constexpr std::uint32_t unix_regular = 0100000;
constexpr std::uint32_t unix_directory = 0040000;
constexpr std::uint32_t unix_link = 0120000;

/// Every item checked before the first write: a hostile archive is refused whole.
std::vector<Item> checked_items(const Engine& engine, IInArchive& archive) {
    std::uint32_t count = 0;
    if (archive.GetNumberOfItems(&count) != s_ok) {
        throw Failure("无法读取压缩包的条目列表");
    }
    std::vector<Item> items;
    items.reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        Item item;
        item.path = entry_path(item_name(Property(engine, archive, index, kpid_path), index));
        const std::string& name = item.path.shown;
        if (Property(engine, archive, index, kpid_encrypted).flag()) {
            throw Failure(encrypted_reason);
        }
        std::uint32_t attrib = Property(engine, archive, index, kpid_attrib).ui4().value_or(0);
        std::uint32_t type = (attrib & attrib_unix_extension) ? (attrib >> 16) & unix_type_mask : 0;
        Property sym_link(engine, archive, index, kpid_sym_link);
        Property hard_link(engine, archive, index, kpid_hard_link);
        if (type == unix_link || (attrib & attrib_reparse_point) || sym_link.has_text() ||
            hard_link.has_text()) {
            throw Failure("条目是链接,不予解压:" + name);
        }
        if (type != 0 && type != unix_regular && type != unix_directory) {
            throw Failure("条目是设备、管道或套接字,不予解压:" + name);
        }
        if (Property(engine, archive, index, kpid_is_anti).flag() ||
            Property(engine, archive, index, kpid_is_alt_stream).flag()) {
            throw Failure("条目不是普通文件或文件夹,不予解压:" + name);
        }
        item.is_dir = Property(engine, archive, index, kpid_is_dir).flag() || type == unix_directory;
        item.mtime = Property(engine, archive, index, kpid_mtime).time();
        items.push_back(std::move(item));
    }
    return items;
}

std::string hresult_text(HResult hr) {
    if (hr == e_outofmemory) {
        return "内存不足";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return std::string("引擎错误 ") + text;
}

void unpack_with(const Engine& engine, const std::string& archive_path, const std::string& folder) {
    auto job = std::make_shared<Job>();

    Ref<IInArchive> archive;
    if (engine.create_object(&clsid_7z_handler, &iid_in_archive, archive.out()) != s_ok || !archive.get()) {
        throw Failure("7-Zip 的解压组件 " + engine.path + " 不提供 7z 格式");
    }
    Ref<InStream> stream(new InStream(std::make_unique<unpack::ArchiveFile>(archive_path), job));
    auto destination = std::make_shared<unpack::Destination>(folder, stream->file());
    Ref<OpenCallback> open_callback(new OpenCallback(job));

    // The archive starts at the file's start: no search for one further in.
    const std::uint64_t max_check_start = 0;
    HResult opened = archive->Open(stream.get(), &max_check_start, open_callback.get());
    if (opened != s_ok) {
        if (job->password_asked) {
            throw Failure(encrypted_reason);
        }
        if (std::optional<std::string> failure = job->first_failure()) {
            throw Failure(*failure);
        }
        throw Failure("不是 7z 压缩包,或压缩包已损坏:" + archive_path);
    }
    struct Closer {
        IInArchive* archive;
        ~Closer() { archive->Close(); }
    } closer{archive.get()};

    const std::vector<Item> items = checked_items(engine, *archive.get());
    Ref<ExtractCallback> callback(new ExtractCallback(items, destination, job));
    HResult extracted = archive->Extract(nullptr, static_cast<std::uint32_t>(-1), 0, callback.get());
    // An item cut off by the failure leaves no temporary file behind.
    destination->drop_file();
    if (std::optional<std::string> failure = job->first_failure()) {
        throw Failure(*failure);
    }
    if (job->password_asked) {
        throw Failure(encrypted_reason);
    }
    if (extracted != s_ok) {
        throw Failure("解压中断:" + hresult_text(extracted));
    }
    // A folder's time, last: writing inside it changes it.
    for (const Item& item : items) {
        if (item.is_dir && item.mtime) {
            destination->set_folder_time(item.path, *item.mtime);
        }
    }
}

}  // namespace

Result<Nothing> unpack_7z(const std::string& archive_path, const std::string& folder,
                          const std::string& engine_library) {
    Result<Nothing> result;
    Result<const Engine*> engine =
        load_engine(engine_library.empty() ? default_library_path() : engine_library);
    if (!engine.ok) {
        result.error = engine.error;
        return result;
    }
    try {
        unpack_with(*engine.value, archive_path, folder);
        result.ok = true;
    } catch (const std::bad_alloc&) {
        result.error = "内存不足";
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

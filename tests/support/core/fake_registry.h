// A registry that a test fills in, handed to the core's look-ups in place of the system's. Qt-free.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

/// Holds the keys and values a test puts in it; every other key or value is not found. Records every read.
class FakeRegistry final : public platform::Registry {
public:
    /// key path -> value name -> what reading it gives
    std::map<std::string, std::map<std::string, platform::RegistryValue>> keys;
    /// Key paths whose every value answers "access denied".
    std::set<std::string> denied;
    /// "key path :: value name" of every read, in order.
    mutable std::vector<std::string> asked;

    /// Stores `data` as the text value `name` of `key`.
    void set(const std::string& key, const std::string& name, const std::string& data) {
        keys[key][name] = {platform::RegistryValue::Status::ok, data, {}};
    }

    platform::RegistryValue read_local_machine(const std::string& key_path,
                                               const std::string& value_name) const override {
        {
            static std::mutex mutex;  // windows may read from their worker threads
            std::lock_guard lock(mutex);
            asked.push_back(key_path + " :: " + value_name);
        }
        if (denied.count(key_path)) {
            return {platform::RegistryValue::Status::error, {}, "[WinError 5] 拒绝访问。"};
        }
        auto key = keys.find(key_path);
        if (key == keys.end()) {
            return {};
        }
        auto value = key->second.find(value_name);
        return value == key->second.end() ? platform::RegistryValue{} : value->second;
    }
};

/// The key below which the game's setup records where it is installed.
inline const std::string kGameKey = "SOFTWARE\\WOW6432Node\\Electronic Arts\\Electronic Arts\\Red Alert 3";

/// A registry that knows where the game is, so that a window's construction shows no box for it.
inline const FakeRegistry& game_registry() {
    static const FakeRegistry registry = [] {
        FakeRegistry r;
        r.set(kGameKey, "Install Dir", "C:\\Games\\RA3");
        return r;
    }();
    return registry;
}

}  // namespace testsupport

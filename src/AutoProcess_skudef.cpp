// Definition files: reading the load order and rewriting the archive list.
#include "AutoProcess.h"

Result<Nothing> save_skudef(const std::string&, const std::vector<std::string>&) {
    return {false, {}, "未实现"};
}

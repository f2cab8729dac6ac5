// The page's files, compiled into the program from tools/lxview/web.
#pragma once

#include <cstddef>
#include <string>

namespace lxview {

struct Asset {
    const char* name;  // the file's name, e.g. "app.js"
    const char* data;
    std::size_t size;
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

// The asset served at `path` ("/" is index.html), or null: only names in the
// table are ever served, nothing is looked up on disk.
const Asset* FindAsset(const std::string& path);

// The Content-Type for an asset's name.
const char* ContentType(const std::string& name);

}  // namespace lxview

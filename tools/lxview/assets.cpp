/*
 * Serves the page's files from the compiled-in table kAssets, found by exact name, and picks a
 * Content-Type from the name's suffix.
 */
#include "lxview/assets.h"

namespace lxview {

const Asset* FindAsset(const std::string& path) {
    // "/" maps to "index.html" and "/app.js" to "app.js".
    const std::string name = path == "/" ? "index.html" : path.empty() || path[0] != '/' ? "" : path.substr(1);
    for (std::size_t i = 0; i < kAssetCount; ++i)
        if (name == kAssets[i].name) return &kAssets[i];
    return nullptr;
}

const char* ContentType(const std::string& name) {
    auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    if (endsWith(".html")) return "text/html; charset=utf-8";
    if (endsWith(".js")) return "text/javascript; charset=utf-8";
    if (endsWith(".css")) return "text/css; charset=utf-8";
    // Unknown suffixes are sent as opaque bytes.
    return "application/octet-stream";
}

}  // namespace lxview

#pragma once

#include <string>
#include <string_view>

namespace lumenbrook::testing {

// A PrintCapabilities document around `body`. The keywords namespace is bound
// to the prefix "k" on purpose: prefixes must not matter.
inline std::string capabilities(std::string_view body) {
    return std::string(R"(<?xml version="1.0"?>
<psf:PrintCapabilities version="1"
    xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
    xmlns:k="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema"
    xmlns:v="urn:vendor">)") + std::string(body) + "</psf:PrintCapabilities>";
}

// A feature of the keywords namespace holding `options`.
inline std::string feature(std::string_view name, std::string_view options) {
    return "<psf:Feature name=\"k:" + std::string(name) + "\">" + std::string(options) + "</psf:Feature>";
}

}  // namespace lumenbrook::testing

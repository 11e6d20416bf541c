#pragma once

#include "platform/print_schema.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Paper ids, shared by the printer listing and the print job: the options of
// every top-level PageMediaSize feature are numbered from 0 in document order,
// and an option's id is its Print Schema media-size keyword when it carries one
// of the keywords the host knows, else "idx:" and its number.
namespace lumenbrook::host {

bool is_known_media_keyword(std::string_view keyword);

struct NumberedMediaOption {
    std::size_t number = 0;
    const platform::print_schema::Option* option = nullptr;
    std::string id;
    bool has_keyword = false;   // the id is a known keyword
};

std::vector<NumberedMediaOption> numbered_media_options(const platform::print_schema::Document& capabilities);

}  // namespace lumenbrook::host

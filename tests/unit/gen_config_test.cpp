// The configuration generator, run on small configurations: its output is
// built with the real configuration header and a probe that prints what it
// holds.
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using lumenbrook::testing::read_text;

std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

// A configuration with every key the generator reads; `windows`, `list` (for
// every list of names) and `permissions` fill in its lists.
std::string configuration(const std::string& windows, const std::string& list, const std::string& permissions) {
    return R"({"productName": "Probe", "version": "1.2.3", "identifier": "app.probe", "description": "A probe",
      "packageName": "probe", "windows": )" + windows + R"(, "capability": {"windows": )" + list +
           R"(, "permissions": )" + permissions +
           R"(, "shellOpenPattern": "^x", "fsScope": {"allow": )" + list + R"(, "deny": )" + list + "}}}";
}

// Generates the configuration, builds it with the probe and answers what the
// probe prints, or the failure.
std::string probe(const std::string& json) {
    lumenbrook::testing::TempDir dir;
    const fs::path conf = dir.path() / "host.conf.json";
    std::ofstream(conf) << json;
    const fs::path generated = dir.path() / "values.cpp";
    const fs::path log = dir.path() / "log.txt";
    const fs::path program = dir.path() / "probe";
    const fs::path printed = dir.path() / "printed.txt";
    const std::string source = LUMENBROOK_SOURCE_DIR;
    const std::string generate = quote(LUMENBROOK_GEN_CONFIG) + " " + quote(conf) + " " + quote(generated) + " >" +
                                 quote(log) + " 2>&1";
    if (std::system(generate.c_str()) != 0) return "the generator failed: " + read_text(log);
    const std::string build = quote(LUMENBROOK_CXX) + " -std=c++2b -I" + quote(source) + " " + quote(generated) + " " +
                              quote(source + "/tests/unit/programs/config_probe_main.cpp") + " -o " + quote(program) +
                              " >" + quote(log) + " 2>&1";
    if (std::system(build.c_str()) != 0) return "the output does not build: " + read_text(log) + read_text(generated);
    if (std::system((quote(program) + " >" + quote(printed)).c_str()) != 0) return "the probe failed";
    return read_text(printed);
}

const std::string PRODUCT = "product: Probe 1.2.3 app.probe probe [A probe] open=^x\n";

TEST(GenConfig, EmptyListsBecomeEmptySpans) {
    EXPECT_EQ(probe(configuration("[]", "[]", "{}")),
              "capability_windows:\nfs_scope_allow:\nfs_scope_deny:\npermissions:\n" + PRODUCT);
}

// Each window setting lands in its own field: every number differs and the
// switches follow no pattern that a shifted field would keep.
TEST(GenConfig, WindowSettingsAndListsKeepTheirValues) {
    const std::string window = R"([{"label": "probe", "url": "probe.html", "title": "Probe window",
      "width": 101, "height": 102, "minWidth": 103, "minHeight": 104, "maxWidth": 105, "maxHeight": null,
      "center": true, "create": false, "resizable": false, "maximizable": true, "minimizable": true,
      "closable": true, "visible": false, "decorations": true, "focus": false, "fullscreen": false,
      "maximized": false, "alwaysOnTop": true, "dragDropEnabled": false, "devtools": true,
      "javascriptDisabled": false}])";
    EXPECT_EQ(probe(configuration(window, R"(["a", "b \"c\""])", R"({"fs": ["exists", "mkdir"]})")),
              "capability_windows: [a] [b \"c\"]\nfs_scope_allow: [a] [b \"c\"]\n"
              "fs_scope_deny: [a] [b \"c\"]\npermissions: [fs|exists] [fs|mkdir]\n"
              "window: label=probe url=probe.html title=Probe window width=101 height=102 min_width=103 "
              "min_height=104 max_width=105 max_height=-1 center=true create=false resizable=false "
              "maximizable=true minimizable=true closable=true visible=false decorations=true focus=false "
              "fullscreen=false maximized=false always_on_top=true drag_drop_enabled=false devtools=true "
              "javascript_disabled=false\n" +
                  PRODUCT);
}

}  // namespace

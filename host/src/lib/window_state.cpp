#include "window_state.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace qevo {

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier)
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::filesystem::path(data) / identifier;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / identifier;
    return std::nullopt;
}

nlohmann::json window_states_to_json(const WindowStates& states)
{
    auto doc = nlohmann::json::object();
    for (const auto& [label, s] : states) {
        nlohmann::json entry = {{"width", s.width},         {"height", s.height},       {"maximized", s.maximized},
                                {"visible", s.visible},     {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
        if (s.has_position) {
            entry["x"] = s.x;
            entry["y"] = s.y;
        }
        doc[label] = std::move(entry);
    }
    return doc;
}

WindowStates window_states_from_json(const nlohmann::json& doc)
{
    WindowStates states;
    if (!doc.is_object())
        return states;
    for (const auto& [label, entry] : doc.items()) {
        try {
            WindowState s;
            s.width = entry.at("width").get<int>();
            s.height = entry.at("height").get<int>();
            if (s.width <= 0 || s.height <= 0)
                continue;
            if (entry.contains("x") && entry.contains("y")) {
                s.x = entry.at("x").get<int>();
                s.y = entry.at("y").get<int>();
                s.has_position = true;
            }
            s.maximized = entry.value("maximized", false);
            s.visible = entry.value("visible", true);
            s.decorated = entry.value("decorated", true);
            s.fullscreen = entry.value("fullscreen", false);
            states.emplace(label, s);
        } catch (const nlohmann::json::exception&) {
        }
    }
    return states;
}

WindowStates load_window_states(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return {};
    auto doc = nlohmann::json::parse(in, nullptr, false);
    return doc.is_discarded() ? WindowStates{} : window_states_from_json(doc);
}

std::optional<std::string> save_window_states(const std::filesystem::path& file, const WindowStates& states)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return "failed to create " + file.parent_path().string() + ": " + ec.message();
    auto temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << window_states_to_json(states).dump();
        out.flush();
        if (!out)
            return "failed to write " + temp.string();
    }
    std::filesystem::rename(temp, file, ec);
    if (ec)
        return "failed to replace " + file.string() + ": " + ec.message();
    return std::nullopt;
}

} // namespace qevo

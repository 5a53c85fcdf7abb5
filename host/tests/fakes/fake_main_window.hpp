/*
 * Each window action goes through one private step, which notes the action's name and succeeds
 * unless refuse is set. A test can thus read back the order of the calls or make them fail.
 */
#pragma once
// The window "main" in memory: records every step asked of it.

#include <string>
#include <vector>

#include "lib/main_window.hpp"

namespace qevo::fakes {

class FakeMainWindow final : public MainWindow {
public:
    std::vector<std::string> steps;
    bool visible = true;
    bool refuse = false; // every step fails

    bool unminimize() override { return step("unminimize"); }
    bool show() override
    {
        // A refused show is still recorded, but the window stays as visible as it was.
        if (!refuse)
            visible = true;
        return step("show");
    }
    bool focus() override { return step("focus"); }
    bool hide() override
    {
        if (!refuse)
            visible = false;
        return step("hide");
    }
    bool minimize() override { return step("minimize"); }
    [[nodiscard]] bool is_visible() const override { return visible; }

private:
    bool step(const char* name)
    {
        steps.emplace_back(name);
        return !refuse;
    }
};

} // namespace qevo::fakes

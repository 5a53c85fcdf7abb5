#pragma once
// Handles the page holds on host objects (such as an update found by a check), closed by
// the plugin command resources.close.

#include <cstdint>
#include <map>
#include <memory>

namespace qevo {

using ResourceId = std::uint32_t;

class ResourceTable {
public:
    // Ids start at 1 and are never reused within a run.
    [[nodiscard]] ResourceId add(std::shared_ptr<void> resource);

    template <typename T>
    [[nodiscard]] std::shared_ptr<T> get(ResourceId id) const
    {
        auto it = m_resources.find(id);
        return it == m_resources.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // Answers false when no resource has that id.
    bool close(ResourceId id);
    [[nodiscard]] std::size_t size() const { return m_resources.size(); }

private:
    ResourceId m_next = 1;
    std::map<ResourceId, std::shared_ptr<void>> m_resources;
};

} // namespace qevo

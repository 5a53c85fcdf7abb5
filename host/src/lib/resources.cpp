#include "resources.hpp"

namespace qevo {

ResourceId ResourceTable::add(std::shared_ptr<void> resource)
{
    ResourceId id = m_next++;
    m_resources.emplace(id, std::move(resource));
    return id;
}

bool ResourceTable::close(ResourceId id) { return m_resources.erase(id) > 0; }

} // namespace qevo

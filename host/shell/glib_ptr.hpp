#pragma once
// Ownership of GLib objects in one place: nothing else calls g_object_unref or g_free by hand.

#include <memory>
#include <utility>

#include <glib-object.h>

namespace qevo::shell {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};

template <typename T>
using g_object_ptr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <typename T>
[[nodiscard]] g_object_ptr<T> adopt(T* object)
{
    return g_object_ptr<T>(object);
}

// Adds a reference of our own to an object we were lent.
template <typename T>
[[nodiscard]] g_object_ptr<T> retain(T* object)
{
    return g_object_ptr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};

template <typename T>
using g_unique = std::unique_ptr<T, GFree>;

struct GErrorFree {
    void operator()(GError* e) const
    {
        if (e)
            g_error_free(e);
    }
};

using g_error_ptr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* v) const
    {
        if (v)
            g_variant_unref(v);
    }
};

using g_variant_ptr = std::unique_ptr<GVariant, GVariantUnref>;

// For out-parameters: `g_error_out err; f(..., err.out()); if (err) ... err->message`.
class g_error_out {
public:
    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    const GError* operator->() const { return m_error; }
    ~g_error_out()
    {
        if (m_error)
            g_error_free(m_error);
    }

private:
    GError* m_error = nullptr;
};

} // namespace qevo::shell

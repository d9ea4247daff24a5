// Making and freeing the receiver's records: create returns null instead of throwing.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace mirrorrx {

// The receiver's modules hand out plain pointers from create functions (create/destroy pairs);
// ownership is still held by a unique_ptr until the pointer leaves the module.
template <class T, class... Args>
T *new_record(Args &&...args) noexcept
{
    try {
        return std::make_unique<T>(std::forward<Args>(args)...).release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

template <class T>
void delete_record(T *record) noexcept
{
    std::unique_ptr<T> owned(record);
}

} // namespace mirrorrx

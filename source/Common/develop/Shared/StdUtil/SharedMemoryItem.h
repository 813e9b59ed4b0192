#pragma once

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

namespace Kestrova::StdUtil {

/// The count behind a boost::intrusive_ptr. It starts at 1, for the holder that makes the object.
class RefCountBase
{
public:
    /// The last holder calls these two, in this order.
    virtual void Destroy() = 0;
    virtual void DeleteThis() = 0;
    virtual ~RefCountBase() = default;

private:
    friend void intrusive_ptr_add_ref(RefCountBase* object) { ++object->mnCount; }
    friend void intrusive_ptr_release(RefCountBase* object)
    {
        if (--object->mnCount == 0) {
            object->Destroy();
            object->DeleteThis();
        }
    }

    std::atomic<int32_t> mnCount{1};
};

class SharedMemoryItemRefCount final : public RefCountBase
{
public:
    /// The buffer starts as zeros.
    explicit SharedMemoryItemRefCount(size_t size) : mpBuffer(std::make_unique<char[]>(size)) {}

    char* GetBuffer() const { return mpBuffer.get(); }
    void Destroy() override { mpBuffer.reset(); }
    void DeleteThis() override { delete this; }

private:
    std::unique_ptr<char[]> mpBuffer;
};

/// Tells from a record's stored bytes whether it is worth an item.
using RecordFilter = std::function<bool(std::string_view record)>;

/// A field of a stored record as the record's item would hold it, without making the item: the bytes that the
/// record lacks are zero. Not for the last byte of a T, which an item always sets to zero.
template <class Field>
Field PeekField(std::string_view record, size_t offset)
{
    Field field{};
    if (offset < record.size())
        std::memcpy(&field, record.data() + offset, std::min(sizeof field, record.size() - offset));
    return field;
}

/// A text field of a stored record as the record's item would hold it, without making the item: up to its
/// first NUL, and no further than the field or the record. Not for a field that ends at the last byte of a T.
inline std::string_view PeekText(std::string_view record, size_t offset, size_t size)
{
    const std::string_view field = offset < record.size() ? record.substr(offset, size) : std::string_view();
    return field.substr(0, field.find('\0'));
}

/// One record copied out of a segment, filled up with zeros to the size of a T. Copies share the bytes.
template <class T>
class SharedMemoryItem
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SharedMemoryItem(const char* data, int length)
        : mnSize(std::max(length, static_cast<int>(sizeof(T)))),
          mpRefCount(new SharedMemoryItemRefCount(static_cast<size_t>(mnSize)), false)
    {
        std::copy_n(data, length, mpRefCount->GetBuffer());
        mpRefCount->GetBuffer()[mnSize - 1] = 0;
    }

    int GetSize() const { return mnSize; }
    const char* GetData() const { return mpRefCount->GetBuffer(); }

    T GetRecord() const
    {
        T record;
        std::memcpy(&record, GetData(), sizeof record);
        return record;
    }

private:
    int mnSize;
    boost::intrusive_ptr<SharedMemoryItemRefCount> mpRefCount;
};

} // namespace Kestrova::StdUtil

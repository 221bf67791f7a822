#pragma once
// The DLPack 1.0 exchange structs (the public C ABI of dlpack.h), and the type codes of the five
// element types in it.

#include <cstdint>
#include <type_traits>

namespace ferrowyn::bindings::dlpack {

/// Highest DLPack version these structs describe.
inline constexpr std::uint32_t major_version = 1;
inline constexpr std::uint32_t minor_version = 0;

/// Capsule names: fresh, and renamed by the consumer that took the tensor over.
inline constexpr const char* tensor_name = "dltensor";
inline constexpr const char* used_tensor_name = "used_dltensor";
inline constexpr const char* versioned_name = "dltensor_versioned";
inline constexpr const char* used_versioned_name = "used_dltensor_versioned";

/// `DLDeviceType::kDLCPU`; the only device of this library.
inline constexpr std::int32_t cpu_device = 1;

/// `DLDataTypeCode` values.
enum class TypeCode : std::uint8_t { Int = 0, UInt = 1, Float = 2, Bool = 6 };

/// `DLPACK_FLAG_BITMASK_READ_ONLY` and `DLPACK_FLAG_BITMASK_IS_COPIED`.
inline constexpr std::uint64_t flag_read_only = 1;
inline constexpr std::uint64_t flag_is_copied = 2;

struct Version {
    std::uint32_t major;
    std::uint32_t minor;
};

struct Device {
    std::int32_t device_type;
    std::int32_t device_id;
};

struct DataType {
    std::uint8_t code;
    std::uint8_t bits;
    std::uint16_t lanes;
};

struct Tensor {
    void* data;
    Device device;
    std::int32_t ndim;
    DataType dtype;
    std::int64_t* shape;
    std::int64_t* strides;  ///< in elements; null means C-contiguous
    std::uint64_t byte_offset;
};

struct ManagedTensor {
    Tensor dl_tensor;
    void* manager_ctx;
    void (*deleter)(ManagedTensor* self);
};

struct ManagedTensorVersioned {
    Version version;
    void* manager_ctx;
    void (*deleter)(ManagedTensorVersioned* self);
    std::uint64_t flags;
    Tensor dl_tensor;
};

/// DLPack type of element type T, read off its standard traits: bool is kDLBool of 8 bits.
template <class T>
constexpr DataType data_type() {
    static_assert(std::is_arithmetic_v<T>, "DLPack describes plain numbers only");
    const TypeCode code = std::is_same_v<T, bool>       ? TypeCode::Bool
                          : std::is_floating_point_v<T> ? TypeCode::Float
                          : std::is_signed_v<T>         ? TypeCode::Int
                                                        : TypeCode::UInt;
    return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(sizeof(T) * 8), 1};
}

}  // namespace ferrowyn::bindings::dlpack

/*
 * Builds the shape and element-type fragments of error messages from numbers in axis order; the
 * separator goes before each element but the first, so an empty shape gives "[]" or an empty
 * string.
 */
#include "velora/asr/ArrayText.h"

namespace velora::array_text {

std::string shapeList(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::string dimensions(const std::vector<int64_t>& shape) {
    std::string text;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += "x";
        text += std::to_string(shape[i]);
    }
    return text;
}

std::string dataType(coreml::MLMultiArrayDataType type) { return std::to_string(coreml::dataTypeCode(type)); }

}  // namespace velora::array_text

// The LocalVQE enhancement models come in two versions and two chunk sizes;
// together they pick one model file of the catalogue.
#pragma once

#include <array>

namespace velora {

enum class LocalVqeVariant { v13, v12 };

enum class LocalVqeChunk { realtime16ms, batch256ms };

inline constexpr std::array<LocalVqeVariant, 2> allLocalVqeVariants = {LocalVqeVariant::v13, LocalVqeVariant::v12};
inline constexpr std::array<LocalVqeChunk, 2> allLocalVqeChunks = {LocalVqeChunk::realtime16ms,
                                                                   LocalVqeChunk::batch256ms};

}  // namespace velora

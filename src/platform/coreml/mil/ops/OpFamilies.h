// Registration entry points of the interpreter's op kernel families; the op
// registry calls each family once to fill itself.
#pragma once

#include "platform/coreml/mil/OpKernel.h"

namespace coreml::mil {

void registerElementwiseOps(OpRegistry&);    // binary, unary, comparison, logical, select, clip; quantize (below)
void registerActivationOps(OpRegistry&);
void registerLinearAlgebraOps(OpRegistry&);  // matmul, linear, einsum
void registerConvolutionOps(OpRegistry&);    // conv, conv_transpose; also pooling and resampling (below)
void registerNormalizationOps(OpRegistry&);  // batch_norm, layer_norm, instance_norm, softmax...
void registerReductionOps(OpRegistry&);      // reduce_*, argmax, cumsum, topk, argsort
void registerShapeOps(OpRegistry&);          // layout ops and cast; also slicing, gather/scatter, creation (below)
void registerRecurrentOps(OpRegistry&);      // lstm, gru, rnn
void registerAttentionOps(OpRegistry&);      // scaled_dot_product_attention
void registerCompressionOps(OpRegistry&);    // constexpr_* dequantisation

// Parts of the families above, kept in their own files; registered by their family.
void registerQuantizationOps(OpRegistry&);   // by registerElementwiseOps
void registerPoolingOps(OpRegistry&);        // by registerConvolutionOps
void registerResamplingOps(OpRegistry&);     // by registerConvolutionOps
void registerSliceOps(OpRegistry&);          // by registerShapeOps
void registerGatherScatterOps(OpRegistry&);  // by registerShapeOps
void registerCreationOps(OpRegistry&);       // by registerShapeOps

}  // namespace coreml::mil

/*
 * Decompresses an in-memory Brotli buffer by giving one decoder all the input and draining its
 * output through a 64 KiB stack chunk into a growing vector; any failure comes back as text.
 */
#include "support/brotli.hpp"

#include <brotli/decode.h>

#include <memory>

namespace mirvo::brotli {

std::expected<std::vector<std::uint8_t>, std::string> decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("out of memory"));
  std::vector<std::uint8_t> out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    auto result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output is kept before the result is checked, so the last chunk of a successful stream is
    // included.
    out.insert(out.end(), chunk, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was given at once, so a request for more means the stream ends early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("truncated Brotli stream"));
    return std::unexpected(std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
  }
}

}  // namespace mirvo::brotli

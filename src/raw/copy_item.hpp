// The steps of one item of a RAW copy: those that run in input order on the
// copying thread (the leftovers of its name, what is at the destination,
// the copy into a temporary file beside it), the check of the copy, and the
// end that decides it (the comparison and the move that never replaces).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "raw/temporary_copy.hpp"
#include "support/crypto.hpp"
#include "support/direct_reads.hpp"

namespace mirvo::raw {

// The result word of one item that did not fail.
enum class CopyOutcome { copied, already_present, collision };

using Digest = std::expected<crypto::Sha256Digest, int>;
using Outcome = std::expected<CopyOutcome, std::string>;

// Buffers reused by the items of one call (fresh memory is slow to touch):
// one for a file copy that the kernel cannot do by itself, one aligned for
// direct reads, used for all hashing.
struct CopyBuffers {
  std::vector<std::byte> copy;
  files::AlignedBuffer hash;
  static CopyBuffers make();
};

// The reason text of an errno value: the system's message and "(os error N)".
std::string io_error_text(int code);
// The reason text of an error of another file than the item's source (the
// destination, a leftover, the folder): it names that file.
std::string named_error_text(std::string_view path, std::string_view reason);
Outcome named_failure(std::string_view path, int code);
Outcome failure(std::string_view text);

// Removes the temporary file, if the name still belongs to the file open as
// `temporary_fd` (a failure of the removal is ignored), and gives the reason
// text of the failed move.
std::string discard_partial_copy(const std::string& temporary_path, int move_error, int temporary_fd);

// An item whose copy is written to its temporary file. The file stays open:
// the check reads it back through this descriptor and the move names this
// very file, whatever has happened to the temporary name meanwhile.
struct WrittenCopy {
  TemporaryCopy file;
  mode_t mode;  // the source's permission bits, given to the copy once verified
};

// An item whose destination name is taken: the two files are compared.
struct ExistingDestination {};

// An item after the steps that must run in input order: decided already,
// or left to compare, or written and left to check and move.
using StartedItem = std::variant<Outcome, ExistingDestination, WrittenCopy>;

// The first part of an item, which runs in input order: the leftovers of its
// name, what is found at the destination, and the copy into a temporary
// file of its own beside it, locked while it is written and checked. A
// source that is not a regular file (after following a link) is refused
// before it is opened.
StartedItem start_item(const std::string& source, const std::string& destination, std::uint64_t index,
                       CopyBuffers& buffers, Leftovers& leftovers);

struct CheckedCopy {
  std::expected<void, int> flushed;
  Digest digest;
};

// Flushes the copy (data and size) and reads it back as the disk holds it.
CheckedCopy check_copy(const WrittenCopy& copy, std::span<std::byte> buffer);

// The outcome of an existing destination, from the two digests.
Outcome compare_existing(const Digest& source, const Digest& existing, const std::string& destination);

// The rest of a written copy, once both digests are known: the comparison,
// the permission bits and the move, which never replaces anything. The
// temporary file goes with `copy` unless it was moved.
Outcome finish_copy(WrittenCopy& copy, const std::string& destination, const Digest& source,
                    const CheckedCopy& checked, std::span<std::byte> buffer);

}  // namespace mirvo::raw

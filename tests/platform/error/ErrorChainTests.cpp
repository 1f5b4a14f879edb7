#include "platform/error/CancellationError.h"
#include "platform/error/DomainError.h"
#include "platform/error/ErrorChain.h"
#include "platform/error/FileError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using platform::DomainError;

template <class Error>
std::exception_ptr pointerTo(Error error) {
    return std::make_exception_ptr(std::move(error));
}

// An error wrapped `depth` times in outer DomainErrors of an unrelated domain.
std::exception_ptr wrapped(std::exception_ptr inner, int depth) {
    for (int level = 0; level < depth; ++level) {
        inner = pointerTo(DomainError("com.example.outer", 1, "outer " + std::to_string(level), inner));
    }
    return inner;
}

// Throws `inner` and nests it inside a runtime_error with std::throw_with_nested.
std::exception_ptr nestedIn(std::exception_ptr inner) {
    try {
        try {
            std::rethrow_exception(inner);
        } catch (...) {
            std::throw_with_nested(std::runtime_error("while loading"));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(DomainError, KeepsItsPartsAndDescribesItselfWithTheDescription) {
    const auto cause = pointerTo(std::runtime_error("disk full"));
    const DomainError error("com.example", -7, "could not save", cause);
    EXPECT_EQ(error.domain(), "com.example");
    EXPECT_EQ(error.code(), -7);
    EXPECT_STREQ(error.what(), "could not save");
    EXPECT_EQ(error.underlying(), cause);
}

TEST(FileError, FromErrnoNamesOperationPathAndReason) {
    const platform::FileError error(ENOENT, "open", std::filesystem::path("/no/such/file"));
    EXPECT_EQ(error.domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.path(), "/no/such/file");
    EXPECT_STREQ(error.what(), "open \"/no/such/file\": No such file or directory");
}

struct ChainCase {
    const char* name;
    std::exception_ptr error;
    bool cancellation;
    bool missingFile;
};

class ErrorChainQuestions : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ErrorChainQuestions, AnswerAsExpected) {
    const ChainCase& testCase = GetParam();
    EXPECT_EQ(platform::isCancellation(testCase.error), testCase.cancellation);
    EXPECT_EQ(platform::isMissingFile(testCase.error), testCase.missingFile);
}

std::vector<ChainCase> chainCases() {
    const auto urlCancelled = pointerTo(DomainError("NSURLErrorDomain", -999, "cancelled"));
    const auto noEntry = pointerTo(platform::FileError(ENOENT, "open", "/x"));
    return {
        {"null", nullptr, false, false},
        {"not_a_std_exception", std::make_exception_ptr(42), false, false},
        {"plain_runtime_error", pointerTo(std::runtime_error("x")), false, false},
        {"cancellation_error", pointerTo(platform::CancellationError()), true, false},
        {"url_cancelled", urlCancelled, true, false},
        {"url_timed_out", pointerTo(DomainError("NSURLErrorDomain", -1001, "timed out")), false, false},
        {"cocoa_user_cancelled", pointerTo(DomainError("NSCocoaErrorDomain", 3072, "cancelled")), true, false},
        {"cancelled_code_in_other_domain", pointerTo(DomainError("HTTP", -999, "x")), false, false},
        {"cancellation_three_levels_down", wrapped(pointerTo(platform::CancellationError()), 3), true, false},
        {"url_cancelled_under_nested_exception", nestedIn(urlCancelled), true, false},
        {"posix_no_entry", noEntry, false, true},
        {"posix_permission_denied", pointerTo(platform::FileError(EACCES, "open", "/x")), false, false},
        {"cocoa_no_such_file", pointerTo(DomainError("NSCocoaErrorDomain", 4, "x")), false, true},
        {"cocoa_read_no_such_file", pointerTo(DomainError("NSCocoaErrorDomain", 260, "x")), false, true},
        {"enoent_code_in_url_domain", pointerTo(DomainError("NSURLErrorDomain", ENOENT, "x")), false, false},
        {"filesystem_error_no_entry",
         pointerTo(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory))),
         false, true},
        {"missing_file_wrapped_twice", wrapped(noEntry, 2), false, true},
        {"missing_file_under_nested_exception", nestedIn(wrapped(noEntry, 1)), false, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorChainQuestions, ::testing::ValuesIn(chainCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorChain, ReferenceOverloadsFollowTheSameChain) {
    const DomainError outer("com.example", 1, "outer", pointerTo(platform::CancellationError()));
    EXPECT_TRUE(platform::isCancellation(outer));
    EXPECT_FALSE(platform::isMissingFile(outer));
    EXPECT_TRUE(platform::isCancellation(platform::CancellationError()));
}

TEST(ErrorChain, PredicateSeesEveryLinkInOrder) {
    const auto chain = wrapped(pointerTo(std::runtime_error("root")), 2);
    std::vector<std::string> seen;
    platform::anyErrorInChain(chain, [&](const std::exception& error) {
        seen.emplace_back(error.what());
        return false;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"outer 1", "outer 0", "root"}));
}

TEST(ErrorChain, DescribesAnyErrorPointerForMessages) {
    EXPECT_EQ(platform::describeError(nullptr), "");
    EXPECT_EQ(platform::describeError(pointerTo(std::runtime_error("disk full"))), "disk full");
    // Only the outermost error speaks; its causes stay in the chain.
    EXPECT_EQ(platform::describeError(wrapped(pointerTo(std::runtime_error("root")), 1)), "outer 0");
    EXPECT_EQ(platform::describeError(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace

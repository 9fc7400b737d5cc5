/*
 * Checks how the two programs are fetched, verified and put in place, using a test endpoint whose
 * answers can be altered. A test publishes good programs and manifests, changes what it needs to,
 * and then either runs the whole installer and reads its report or calls one stage and catches the
 * exception. The files in the home and the endpoint's list of requests show how far the run came.
 * The parameterised rows pair one broken answer with the red line it must lead to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "install/components.h"
#include "install/installer.h"
#include "install/program_source.h"
#include "install/stage_failure.h"
#include "install_fixture.h"
#include "transfer/signature.h"

namespace fs = std::filesystem;

class ComponentFetch : public InstallTest {
 protected:
  // Looks for the exact remote path among the requests; it tells that a file was asked for, not
  // how the answer turned out.
  bool requested(const std::string& remote) const {
    const auto files = endpoint.requested_files();
    return std::find(files.begin(), files.end(), remote) != files.end();
  }
};

TEST_F(ComponentFetch, BothProgramsArePlacedExecutableUnderTheirFinalNames) {
  endpoint.publish_both();
  Installer::run();
  // Stops here when the run failed, as the checks below would then only repeat that failure in
  // less clear terms.
  ASSERT_EQ(report.last_line(), success_line);

  EXPECT_EQ(read_file(home / ".vesmar/Vesmar"), TestEndpoint::application_bytes);
  EXPECT_EQ(read_file(home / ".vesmar-updater/vesmar_updater"), TestEndpoint::updater_bytes);
  EXPECT_EQ(mode_of(home / ".vesmar/Vesmar"), 0755u);
  EXPECT_EQ(mode_of(home / ".vesmar-updater/vesmar_updater"), 0755u);
  EXPECT_FALSE(fs::exists(home / ".vesmar/Vesmar.tmp"));
  EXPECT_FALSE(fs::exists(home / ".vesmar-updater/updater.tmp"));
  // Program first, then its manifest and, in a build with keys, the
  // manifest's signature; application before updater.
  std::vector<std::string> expected{app_program, app_manifest, updater_program, updater_manifest};
  // Signatures are requested only when the build has signing keys, so the expected list grows from
  // four requests to six. The whole list is compared, which also rules out a repeated request.
  if (!built_in_signing_keys().empty()) {
    expected = {app_program,     app_manifest,     signature_path(app_manifest),
                updater_program, updater_manifest, signature_path(updater_manifest)};
  }
  EXPECT_EQ(endpoint.requested_files(), expected);
}

// One row of the table below. The endpoint is whole before break_endpoint runs, so a row states
// only its one deviation.
struct FetchFailure {
  const char* name;
  std::function<void(TestEndpoint&)> break_endpoint;
  const char* red_text;
  // Also stands for whether the updater was requested, since the run reaches the updater only once
  // the application is in place.
  bool application_placed;
  // Why the transfer behind the red line went wrong, as a front end that
  // says more is told; null where the words are libcurl's own.
  const char* cause = nullptr;
};

class ComponentFetchFailure : public ComponentFetch,
                              public testing::WithParamInterface<FetchFailure> {};

TEST_P(ComponentFetchFailure, EndsOnItsRedLineWithNothingUnverifiedPlaced) {
  endpoint.publish_both();
  GetParam().break_endpoint(endpoint);
  Installer::run();

  EXPECT_EQ(report.last_line(), error_line(GetParam().red_text));
  EXPECT_TRUE(report.ended_in_error());
  // Null skips the check, while an empty string is a real expectation: the tampered row demands
  // that no cause is given.
  if (GetParam().cause != nullptr) {
    EXPECT_EQ(report.cause(), GetParam().cause);
  }
  EXPECT_EQ(fs::exists(home / ".vesmar/Vesmar"), GetParam().application_placed);
  EXPECT_FALSE(fs::exists(home / ".vesmar-updater/vesmar_updater"));
  // A failed application stops the run before the updater is fetched.
  EXPECT_EQ(requested(updater_program), GetParam().application_placed);
  // Holds for the updater rows too: with the application already placed, a failed updater still
  // ends the run before any unit file is written.
  EXPECT_FALSE(fs::exists(home / ".config/systemd/user/vesmar.service"));
}

// The right digest in the wrong case. Its row expects a mismatch, which fixes that the comparison
// is case-sensitive.
const std::string upper_case_digest = [] {
  std::string digest = reference_sha256(TestEndpoint::application_bytes);
  std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
  return digest;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, ComponentFetchFailure,
    testing::Values(
        FetchFailure{"application_transfer_breaks",
                     [](TestEndpoint& e) {
                       // A broken transfer of the application has its own download text. A 404 is
                       // a completed transfer with the wrong content, so the error page row
                       // further down ends as a mismatch with "HTTP 404" as its cause.
                       e.behave(app_program, R"({"mode": "close_after", "bytes": 10})");
                     },
                     "Vesmar indirilemedi", false},
        FetchFailure{"application_transfer_breaks_before_any_byte",
                     [](TestEndpoint& e) {
                       // Differs from the row above in that no file content arrives at all; the
                       // text must still be the download one.
                       e.behave(app_program, R"({"mode": "close_after", "bytes": 0})");
                     },
                     "Vesmar indirilemedi", false},
        FetchFailure{"application_error_page",
                     [](TestEndpoint& e) { e.behave(app_program, R"({"mode": "not_found"})"); },
                     "Vesmar hash uyuşmuyor", false, "HTTP 404"},
        FetchFailure{"application_manifest_error_page",
                     [](TestEndpoint& e) { e.behave(app_manifest, R"({"mode": "not_found"})"); },
                     "Vesmar hash uyuşmuyor", false, "HTTP 404"},
        FetchFailure{"application_manifest_unreachable",
                     [](TestEndpoint& e) {
                       // An unreachable manifest leaves no digest to compare with, so it is told
                       // as a mismatch although the program itself arrived whole.
                       e.behave(app_manifest, R"({"mode": "close_after", "bytes": 0})");
                     },
                     "Vesmar hash uyuşmuyor", false},
        FetchFailure{"application_manifest_empty", [](TestEndpoint& e) { e.put(app_manifest, ""); },
                     "Vesmar hash uyuşmuyor", false},
        FetchFailure{"application_manifest_without_key",
                     [](TestEndpoint& e) { e.put(app_manifest, R"({"sha256": "x"})"); },
                     "Vesmar hash uyuşmuyor", false},
        FetchFailure{"application_manifest_upper_case",
                     [](TestEndpoint& e) { e.put_manifest(app_manifest, upper_case_digest); },
                     "Vesmar hash uyuşmuyor", false},
        FetchFailure{"application_manifest_space_padded",
                     [](TestEndpoint& e) {
                       // The spaces lie inside the quotes and so belong to the value: it is
                       // compared as it stands, without trimming.
                       e.put_manifest(
                           app_manifest,
                           " " + reference_sha256(TestEndpoint::application_bytes) + " ");
                     },
                     "Vesmar hash uyuşmuyor", false},
        // The right digest up front, then more than a manifest can hold.
        FetchFailure{"application_manifest_oversized",
                     [](TestEndpoint& e) {
                       // The JSON is complete before the 1,048,576 spaces begin, so a digest read
                       // from a cut-off text would match. The row passes only if an oversized
                       // manifest is refused outright.
                       e.put(app_manifest, R"({"hash256": ")" +
                                               reference_sha256(TestEndpoint::application_bytes) +
                                               R"("})" + std::string(1024 * 1024, ' '));
                     },
                     "Vesmar hash uyuşmuyor", false},
        // Every transfer went right: the digests differ, and nothing more is known.
        FetchFailure{"application_tampered",
                     [](TestEndpoint& e) { e.put(app_program, "#!/bin/sh\nrm -rf ~\n"); },
                     "Vesmar hash uyuşmuyor", false, ""},
        FetchFailure{"updater_transfer_breaks",
                     [](TestEndpoint& e) {
                       // The same break as in the first application row, but with the mismatch
                       // text: the updater's transfer result is not examined, and the failure
                       // shows only when the digests are compared.
                       e.behave(updater_program, R"({"mode": "close_after", "bytes": 10})");
                     },
                     "Updater hash uyuşmuyor", true},
        FetchFailure{"updater_error_page",
                     [](TestEndpoint& e) { e.behave(updater_program, R"({"mode": "not_found"})"); },
                     "Updater hash uyuşmuyor", true, "HTTP 404"},
        FetchFailure{"updater_manifest_unreachable",
                     [](TestEndpoint& e) {
                       e.behave(updater_manifest, R"({"mode": "close_after", "bytes": 0})");
                     },
                     "Updater hash uyuşmuyor", true},
        FetchFailure{"updater_manifest_without_key",
                     [](TestEndpoint& e) { e.put(updater_manifest, R"({"version": "2"})"); },
                     "Updater hash uyuşmuyor", true}),
    [](const testing::TestParamInfo<FetchFailure>& info) { return info.param.name; });

TEST_F(ComponentFetch, AMismatchLeavesTheTemporaryFileInItsFolder) {
  endpoint.publish_both();
  // Only the program changes; its manifest still carries the digest of the published bytes, so the
  // two disagree.
  endpoint.put(app_program, "tampered");
  Installer::run();
  ASSERT_EQ(shown_text(), "Vesmar hash uyuşmuyor");
  EXPECT_EQ(read_file(home / ".vesmar/Vesmar.tmp"), "tampered");
  // None of the three execute bits may be set: a file that failed its check must not be runnable.
  EXPECT_EQ(mode_of(home / ".vesmar/Vesmar.tmp") & 0111, 0u);
}

TEST_F(ComponentFetch, UpdaterThatCannotBeWrittenFailsOnTheDigestOpen) {
  endpoint.publish_both();
  fs::create_directories(home / ".vesmar-updater");
  home.make_read_only(home / ".vesmar-updater");
  try {
    // Called directly rather than through run(), so that the exception itself reaches the test
    // instead of a red line.
    Installer::install_updater();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Hash için dosya açılamadı");
  }
  // The updater's transfer result is not examined: its manifest is still fetched.
  EXPECT_TRUE(requested(updater_manifest));
}

TEST_F(ComponentFetch, AFullDiskIsTheComponentsDownloadTextNeverAMismatch) {
  struct Case {
    const Component& component;
    const char* text;
  };
  endpoint.publish_both();
  for (const Case& c : {Case{application_component, "Vesmar indirilemedi"},
                        Case{updater_component, "Updater indirilemedi"}}) {
    // The programs are small: their one write comes at the last flush.
    const fs::path temporary = home / c.component.temporary_file;
    fs::create_directories(temporary.parent_path());
    // Opening the temporary file follows the link to /dev/full, where writes fail with "no space
    // left on device". That gives a full disk without filling one.
    fs::create_symlink("/dev/full", temporary);
    try {
      // For the updater this is the exception to its usual mismatch text: want of space is told
      // apart even though its other transfer failures are not.
      Installer::stage_component(c.component, temporary, endpoint_source());
      // Records the failure without leaving the test, so the second component is still tried when
      // the first one does not throw.
      ADD_FAILURE() << c.text << ": no exception";
    } catch (const StageFailure& error) {
      EXPECT_STREQ(error.what(), c.text);
      EXPECT_EQ(error.cause(), "no space left: the file system is full") << c.text;
    }
  }
}

TEST_F(ComponentFetch, AnEarlierFinalFileIsReplaced) {
  endpoint.publish_both();
  fs::create_directories(home / ".vesmar-updater");
  // Shorter or longer than the new program, none of the old content may remain; the mode below
  // must likewise be that of the new file.
  write_file(home / ".vesmar-updater/vesmar_updater", "old updater");
  Installer::install_updater();
  EXPECT_EQ(read_file(home / ".vesmar-updater/vesmar_updater"), TestEndpoint::updater_bytes);
  EXPECT_EQ(mode_of(home / ".vesmar-updater/vesmar_updater"), 0755u);
}

TEST_F(ComponentFetch, ARenameThatFailsRaisesTheFileSystemError) {
  endpoint.publish_both();
  // A folder stands where the program should go, and a rename cannot put a file over a folder. The
  // download and its check have succeeded by then, so the temporary file is still there
  // afterwards.
  fs::create_directories(home / ".vesmar-updater/vesmar_updater/occupied");
  EXPECT_THROW(Installer::install_updater(), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(home / ".vesmar-updater/updater.tmp"));
}

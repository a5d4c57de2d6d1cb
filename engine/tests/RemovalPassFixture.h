// What the Internet-header and HTML-formatting pass tests share beyond the
// attachment processor's fixture: the recorded transactions of the passes and
// sample messages built with the store's API. Only Inbox gets passes; the
// other folders are refused by the host, and the zip passes are off.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AttachmentProcessorFixture.h"
#include "RecordedStep.h"

namespace removal_pass_test {

using qn::engine::DateToUtcFileTime;
using qn::store::FaultInjector;
using qn::store::PropMap;
using qn::store::PropValue;
using qn::store::testing::LoggedOnSession;
using Question = CTestHost::Question;
using Step = RecordedStep;

inline const std::u16string kMailbox = u"Alice Archer";

// A sample message; a negative age leaves the date out.
struct Sample {
  std::u16string subject;
  double submitDaysAgo = -1;
  double deliveryDaysAgo = -1;
  PropMap props = {};
  std::vector<PropMap> attachments = {};
  std::u16string messageClass = u"IPM.Note";
};

class RemovalPassFixture : public AttachmentProcessorFixture {
 protected:
  void SetUp() override {
    AttachmentProcessorFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_options->put_ZipAttachments(VARIANT_FALSE), S_OK);
    ASSERT_EQ(m_options->put_ZipLargeAttachments(VARIANT_FALSE), S_OK);
    m_host->SetDefault(Question::ProcessFolder, VARIANT_FALSE);
    m_host->SetDefault(Question::ProcessSubFolders, VARIANT_FALSE);
    m_host->AnswerFolder(u"Inbox", VARIANT_TRUE, VARIANT_FALSE);
  }

  int64_t Add(const Sample& s, int64_t folder = 0) {
    PropMap props = s.props;
    props[PROP_ID(PR_SUBJECT_W)] = PropValue::Text(s.subject);
    props[PROP_ID(PR_MESSAGE_CLASS_W)] = PropValue::Text(s.messageClass);
    if (s.submitDaysAgo >= 0)
      props[PROP_ID(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(FileTimeOf(kNow - s.submitDaysAgo));
    if (s.deliveryDaysAgo >= 0)
      props[PROP_ID(PR_MESSAGE_DELIVERY_TIME)] = PropValue::SysTime(FileTimeOf(kNow - s.deliveryDaysAgo));
    return org->db->CreateMessage(folder ? folder : org->inbox, props, s.attachments);
  }

  // Runs the attachment processor over Alice's mailbox in the given mode,
  // with fresh statistics and an empty transaction list.
  HRESULT Run(bool analysis) {
    m_manager->m_started.clear();
    EXPECT_EQ(m_statistics->Clear(), S_OK);
    EXPECT_EQ(m_processor->put_AnalysisMode(analysis ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    return m_processor->ProcessMailbox(session);
  }

  // The transactions of the passes, in the order started: the walk's own
  // (the mailbox scan and the sub-folder scans) are left out.
  std::vector<Step> Steps() {
    std::vector<Step> out;
    for (const auto& t : m_manager->m_started) {
      Step step = RecordedStep::Of(*t);
      if (step.title == u"Scanning mailbox" || step.title.ends_with(u"for sub folders")) continue;
      out.push_back(step);
    }
    return out;
  }

  // The first steps of a run with a failure against the expected titles (an
  // empty one is not compared) and statuses, all in Alice's mailbox; the
  // failure's HRESULT on its step; each failure counted once and resetting
  // the store once. The caller makes sure there are enough steps.
  void ExpectFailureRecorded(const std::vector<Step>& steps, const std::vector<std::u16string>& titles,
                             const std::vector<LONG>& statuses, size_t failedStep, HRESULT hr, ULONGLONG errors) {
    for (size_t i = 0; i < titles.size(); ++i) {
      SCOPED_TRACE(i);
      if (!titles[i].empty()) {
        EXPECT_EQ(steps[i].title, titles[i]);
      }
      EXPECT_EQ(steps[i].status, statuses[i]);
      EXPECT_EQ(steps[i].mailbox, kMailbox);
    }
    EXPECT_EQ(steps[failedStep].hr, hr);
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), errors);
    EXPECT_EQ(FaultInjector::Instance().StoreResets(), errors);
  }

  std::vector<std::u16string> Titles() {
    std::vector<std::u16string> out;
    for (const auto& s : Steps()) out.push_back(s.title);
    return out;
  }

  // A stored property of a message, or nothing when the message lacks it.
  std::optional<PropValue> Stored(int64_t message, ULONG tag) {
    const PropMap props = org->db->MessageProps(message);
    auto found = props.find(PROP_ID(tag));
    if (found == props.end()) return std::nullopt;
    return found->second;
  }

  LONG MessageSize(int64_t message) { return org->db->GetMessage(message)->size; }
};

}  // namespace removal_pass_test

/*
 * Builds rows of a check box with an optional number field, and checks, enables and exchanges
 * them. A null `field` marks a rule without a count.
 */
#include "CountRule.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

#include "CNumericInput.h"

namespace {

constexpr int kTypedDigits = 4;

}  // namespace

CountRule AddCountRule(QGridLayout* grid, int row, int boxId, const QString& text, int fieldId, const QString& unit) {
  CountRule rule;
  rule.box = new QCheckBox(text);
  rule.box->setObjectName(QStringLiteral("c%1").arg(boxId));
  grid->addWidget(rule.box, row, 0);
  // A rule without a count ends here, leaving columns 1 and 2 of its row empty.
  if (fieldId == 0) return rule;
  rule.field = new CNumericInput;
  rule.field->setObjectName(QStringLiteral("c%1").arg(fieldId));
  rule.field->setAlignment(Qt::AlignRight);
  rule.field->SetTypingLimit(kTypedDigits);
  rule.field->setMaximumWidth(rule.field->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
  grid->addWidget(rule.field, row, 1);
  auto* label = new QLabel(unit);
  label->setBuddy(rule.field);
  grid->addWidget(label, row, 2);
  return rule;
}

bool CountRulesValid(const std::vector<CountRule>& rules) {
  for (const CountRule& rule : rules)
    if (rule.field && rule.box->isChecked() && !rule.field->HasNumber()) return false;
  return true;
}

// AddCountRule connects nothing, so this has to be called again whenever a box is loaded or
// toggled.
void EnableCountFields(const std::vector<CountRule>& rules) {
  for (const CountRule& rule : rules)
    if (rule.field) rule.field->setEnabled(rule.box->isChecked());
}

void ExchangeRule(const CountRule& rule, bool& ticked, bool save) {
  if (save) {
    ticked = rule.box->isChecked();
  } else {
    rule.box->setChecked(ticked);
  }
}

// Needs a rule with a field, which is used without a null test; box-only rules take the other
// overload. With 30 stored and the field emptied, saving leaves 30.
void ExchangeRule(const CountRule& rule, bool& ticked, LONG& count, bool save) {
  ExchangeRule(rule, ticked, save);
  if (save) {
    // An emptied field of a rule switched off says nothing about its count:
    // the count stays what it was rather than becoming 0.
    if (rule.field->HasNumber()) count = rule.field->Number();
  } else {
    rule.field->SetNumber(count);
  }
}

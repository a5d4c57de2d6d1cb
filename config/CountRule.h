// A rule of the message and housekeeping pages: a check box that switches it
// on and, for most rules, the count (days, KB) it applies with. The box
// enables the count's field; a ticked rule whose field holds no number keeps
// the page from being left and from being applied.
#pragma once

#include <QString>
#include <vector>

#include "Win32Types.h"

class CNumericInput;
class QCheckBox;
class QGridLayout;
class QWidget;

struct CountRule {
  QCheckBox* box = nullptr;
  CNumericInput* field = nullptr;  // null for a rule without a count
};

// Adds the rule as row `row` of `grid`: the box ("c" + boxId), and when
// `fieldId` is not 0 the right-aligned field ("c" + fieldId, four digits can
// be typed) and its unit after it.
CountRule AddCountRule(QGridLayout* grid, int row, int boxId, const QString& text, int fieldId = 0,
                       const QString& unit = {});

// Every ticked rule's field holds a number it can be saved with.
bool CountRulesValid(const std::vector<CountRule>& rules);
// Each field is enabled exactly while its rule is ticked.
void EnableCountFields(const std::vector<CountRule>& rules);

// Moves the rule's box and count into the controls (false) or back (true); a
// rule without a field moves only its box, and a field without a number
// leaves the count as it was.
void ExchangeRule(const CountRule& rule, bool& ticked, LONG& count, bool save);
void ExchangeRule(const CountRule& rule, bool& ticked, bool save);

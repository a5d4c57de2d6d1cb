/*
 * Builds a page as a single column of word-wrapped labels, each carrying its role as object name
 * and owned by the page.
 */
#include "ExteriorPageLayout.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* Static(QWidget* page, const char* role, const QString& text) {
  auto* label = new QLabel(text, page);
  label->setObjectName(QString::fromUtf8(role));
  label->setWordWrap(true);
  return label;
}

}  // namespace

void LayOutExteriorPage(QWidget* page, const QString& title,
                        std::initializer_list<std::pair<const char*, QString>> paragraphs,
                        std::pair<const char*, QString> closing) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(14);
  layout->addWidget(Static(page, "c1000", title));
  for (const auto& [role, text] : paragraphs) layout->addWidget(Static(page, role, text));
  // The stretch takes whatever height the paragraphs leave, so the closing line stays at the
  // bottom edge however few they are.
  layout->addStretch(1);
  layout->addWidget(Static(page, closing.first, closing.second));
}

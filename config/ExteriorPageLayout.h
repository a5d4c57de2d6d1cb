// The layout both exterior pages share: the title (control 1000), the
// paragraphs below it, and the closing line at the bottom.
#pragma once

#include <QString>
#include <initializer_list>
#include <utility>

class QWidget;

// Each paragraph is its static's role (its objectName) and text.
void LayOutExteriorPage(QWidget* page, const QString& title,
                        std::initializer_list<std::pair<const char*, QString>> paragraphs,
                        std::pair<const char*, QString> closing);

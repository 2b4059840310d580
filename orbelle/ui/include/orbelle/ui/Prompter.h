// Message boxes of the windows, behind one interface so tests can answer them.
#pragma once

#include <QString>

class QWidget;

namespace orbelle {

inline const QString kCaption = QStringLiteral("Calvera Server");

class Prompter {
 public:
  virtual ~Prompter() = default;
  // An empty caption takes the program's name.
  virtual void Inform(QWidget* parent, const QString& text, const QString& caption = QString()) = 0;
  // Yes/No with the question icon and kCaption; true for Yes.
  virtual bool Confirm(QWidget* parent, const QString& text) = 0;
};

class MessageBoxPrompter : public Prompter {
 public:
  void Inform(QWidget* parent, const QString& text, const QString& caption) override;
  bool Confirm(QWidget* parent, const QString& text) override;
};

}  // namespace orbelle

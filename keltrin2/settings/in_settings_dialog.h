#pragma once

#include <QObject>
#include <QString>

namespace ktr {

// The kinds of the settings screen's value dialog, in this order.
enum class DialogType { ip, http, https, volume, password };

// The value dialog (InSettingsDialog.qml binds to it): the title by kind unless one is given, the
// characters each kind accepts, and the password's obscure flag, set each time the dialog opens.
// The answer is the text as typed, never trimmed. UI thread only.
class InSettingsDialogState : public QObject {
  Q_OBJECT
  Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY changed)
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
  // The translation key of the title shown: the given one, or the kind's.
  Q_PROPERTY(QString titleKey READ titleKey NOTIFY changed)
  // What the field lets through, as a regular expression of the whole text.
  Q_PROPERTY(QString allowedPattern READ allowedPattern NOTIFY changed)
  Q_PROPERTY(bool numeric READ numeric NOTIFY changed)
  Q_PROPERTY(bool hasTextField READ hasTextField NOTIFY changed)
  Q_PROPERTY(bool cancelShown READ cancelShown NOTIFY changed)
  Q_PROPERTY(bool obscured READ obscured NOTIFY changed)

 public:
  explicit InSettingsDialogState(QObject* parent = nullptr) : QObject(parent) {}

  int kind() const { return int(kind_); }
  void setKind(int kind);
  QString title() const { return title_; }
  void setTitle(const QString& title);

  static QString titleKeyOf(DialogType kind);
  // Whether the field of `kind` accepts `text` (each kind its own characters; the volume has no field).
  static bool accepts(DialogType kind, const QString& text);

  QString titleKey() const;
  QString allowedPattern() const;
  bool numeric() const { return kind_ == DialogType::http || kind_ == DialogType::https; }
  bool hasTextField() const { return kind_ != DialogType::volume; }
  bool cancelShown() const { return kind_ != DialogType::volume; }
  bool obscured() const { return obscured_; }

  // The dialog opened: the password is hidden again.
  Q_INVOKABLE void opened();
  Q_INVOKABLE void toggleObscured();
  Q_INVOKABLE bool acceptsText(const QString& text) const { return accepts(kind_, text); }

 Q_SIGNALS:
  void changed();

 private:
  DialogType kind_ = DialogType::ip;
  QString title_;
  bool obscured_ = true;
};

}  // namespace ktr

#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "ktr_server_sync/helpers/screen_awake.h"
#include "ktr_server_sync/sync/sync_view_model.h"

namespace ktr {

// What the progress dialog was closed with when the run ended while it was open.
struct SyncDialogResult {
  bool success = false;
  QString message;
  friend bool operator==(const SyncDialogResult&, const SyncDialogResult&) = default;
};

struct SyncProgressDialogOptions {
  // Handed to the run (SyncViewModel::syncTables) when the dialog opens.
  SyncCallbacks callbacks;
  // The operator pressed Cancel.
  std::function<void()> onCancel;
  // Texts under the keys "title" and "cancel"; the view's defaults where a key is missing. Any
  // other key is a text the run shows, and its value what the dialog shows instead: the
  // operator's language. A key with "%1" stands for the texts that differ there (a table's name,
  // a count), its value takes the part in its "%1".
  QMap<QString, QString> stringResources;
  // With it, Cancel leaves the run going on without this dialog; without it, Cancel stops it.
  bool allowBackground = true;
};

// The modal synchronisation progress dialog: the title, the run's heading, figure and detail
// lines, and one Cancel button, always enabled. The QML dialog is a view over these properties
// (it shows the operator's own texts for "Downloading from server" and "Cancel" where the caller
// gave none);
// this class runs the synchronisation through a SyncViewModel of its own, created when the view
// opens and disposed when it closes, and keeps the screen awake in between.
//
// A dialog opened while a run is going on joins that run and shows its latest progress.
// UI thread only.
class SyncProgressDialogState : public QObject {
  Q_OBJECT
  // The caller's title and button label; empty when it gave none.
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  // The run's heading, "Please wait..." at first.
  Q_PROPERTY(QString heading READ heading NOTIFY changed)
  // The figure ("12/40"); empty hides it.
  Q_PROPERTY(QString figure READ figure NOTIFY changed)
  // The detail lines, trimmed; empty hides them. The view shows at most three.
  Q_PROPERTY(QString details READ details NOTIFY changed)
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)

 public:
  SyncProgressDialogState(SyncProgressDialogOptions options, std::shared_ptr<ScreenAwake> screenAwake,
                          QObject* parent = nullptr);
  ~SyncProgressDialogState() override;

  QString title() const;
  QString cancelLabel() const;
  QString heading() const;
  QString figure() const;
  QString details() const;
  bool isOpen() const { return open_; }
  // True from the press of Cancel on.
  bool isCancelling() const { return cancelling_; }
  bool allowBackground() const { return options_.allowBackground; }

  // The view has opened: keeps the screen awake and starts the run, or joins the one going on.
  // Once only.
  Q_INVOKABLE void start();
  // The Cancel button: stops the run (or, with background allowed, leaves it), tells the
  // caller and closes the dialog without a result.
  Q_INVOKABLE void cancel();
  // The view was closed by other means than closeRequested (the window's navigation).
  Q_INVOKABLE void viewClosed();

  // Closes the dialog with `result`, or without one. Nothing when it is closed already.
  void close(std::optional<SyncDialogResult> result);
  // Closes the dialog without telling `onClosed`.
  void dismiss();
  // Called once when the dialog closes, with what it was closed with.
  std::function<void(std::optional<SyncDialogResult>)> onClosed;

 Q_SIGNALS:
  void changed();
  // The view should close now.
  void closeRequested();

 private:
  void finish();
  // A text of the run as the dialog shows it: the string resources' own for it, else itself.
  QString shown(const QString& text) const;

  SyncProgressDialogOptions options_;
  std::shared_ptr<ScreenAwake> screenAwake_;
  QPointer<SyncViewModel> viewModel_;
  bool started_ = false;
  bool open_ = true;
  bool holdingScreen_ = false;
  bool cancelling_ = false;
};

}  // namespace ktr

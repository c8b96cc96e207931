#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "keltrin2/common/single_flight.h"
#include "keltrin2/streams/app_streams.h"
#include "vane/event_stream.h"

namespace ktr {

class PageState;
class ReaderProfileModel;

// What every live page does when the device's credential or the reader profile changes, done
// once for the whole application rather than once per page: with three pages on the stack a
// wipe order resets the reader once and a re-authentication opens the credential entry once.
//
// The pages attach themselves while they live; the reactions listen to the credential and
// profile streams while at least one page is attached and act while at least one is mounted:
//   WIPE_DATA                 the data reset, unless the credential must be entered again;
//   WIPE_DATA_AFTER_NO_SYNC   the wiped-data notice, then the data reset;
//   CREDENTIAL_RE_AUTH        the credential entry (gotToCredentialValidation);
//   LOCK_DEVICE               the lock screen as the only page, unless it shows already;
//   a new reader profile      with login on and nobody logged in, the login page as the only
//                             page (a page of mode none or readerSetup does not count).
// The reset and the credential entry each run one at a time: an order while one runs joins it.
// UI thread only.
class PageReactions {
 public:
  static PageReactions& instance();

  // Counts `page` among the live pages until the returned handle goes.
  std::shared_ptr<void> attach(PageState* page);
  const QList<PageState*>& pages() const { return pages_; }
  bool anyPageMounted() const;

  void onCredentialChanged(CredentialChangeStatus status);
  void onReaderProfileChanged(const ReaderProfileModel& profile);
  // The toast "invalid_credentials", the reader stream and the server checks stopped, DISCONNECTED
  // published, then the credential entry as the only page while a page is still mounted.
  QCoro::Task<void> gotToCredentialValidation();

  // No pages, no subscriptions, nothing running, as in a new process: for tests.
  void reset();

  PageReactions(const PageReactions&) = delete;
  PageReactions& operator=(const PageReactions&) = delete;

 private:
  PageReactions();
  ~PageReactions();
  void release(PageState* page);
  void listen();

  QList<PageState*> pages_;
  vane::EventStream<CredentialChangeStatus>::Subscription credentialSubscription_;
  std::shared_ptr<void> profileSubscription_;
  SingleFlight credentialEntry_;
};

}  // namespace ktr

// The browser pane's page: every navigation, of the page or of a frame in
// it, and every new-window request passes through the policy first.
#pragma once

#include <QWebEnginePage>

#include <functional>

namespace cartolane {

class HomePage : public QWebEnginePage {
  Q_OBJECT
 public:
  // policy returns true when the pane may load the address.
  using Policy = std::function<bool(const QUrl&)>;
  HomePage(Policy policy, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  Policy m_policy;
};

}  // namespace cartolane

// Self-update at start: asks the server for the newest version and, when told to update,
// downloads the installer behind a small modal progress window, starts it and ends the process.
#pragma once

#include <QDialog>
#include <QString>
#include <QVariantMap>

namespace Ui
{
class UpdateDlg;
}
class DownloadManagerHTTP;

class UpdateDlg : public QDialog
{
    Q_OBJECT
public:
    // Sends the version check at once; the dialog shows itself only for an update.
    explicit UpdateDlg(QWidget *parent = nullptr);
    ~UpdateDlg() override;

    static void OnAppServer_CheckVersionSuccess(const QVariantMap &result, void *context);
    static void OnAppServer_CheckVersionError(int errorType, const QVariantMap &error, void *context);

    void progress(int nPercentage);
    void completed(QString path);
    void error();

private:
    Ui::UpdateDlg *ui;
    QString m_updateUrl;
    DownloadManagerHTTP *m_downloader;
};

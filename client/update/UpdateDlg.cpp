/*
 * Runs the self-update. The constructor connects the downloader's signals and sends the version
 * check with an Answer ticket for itself. A success that calls for an update stores the URL,
 * starts the download and runs the dialog modally. Progress fills the bar, completion opens the
 * downloaded file and ends the process, and a failed download shows a box and closes the dialog.
 * Every other outcome discards the ticket.
 */
#include "UpdateDlg.h"
#include "ui_UpdateDlg.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

#include "Answer.h"
#include "AppHelpers.h"
#include "Platform.h"
#include "Request.h"
#include "downloadmanagerHTTP.h"

UpdateDlg::UpdateDlg(QWidget *parent) : QDialog(parent), ui(new Ui::UpdateDlg)
{
    ui->setupUi(this);
    // Frameless: the dialog offers no title bar and no close button of its own.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    m_downloader = new DownloadManagerHTTP(this);
    connect(m_downloader, &DownloadManagerHTTP::downloadComplete, this, &UpdateDlg::completed);
    connect(m_downloader, &DownloadManagerHTTP::progress, this, &UpdateDlg::progress);
    connect(m_downloader, &DownloadManagerHTTP::downloadError, this, &UpdateDlg::error);

    // No busy widget and no message boxes, so a failed check stays silent apart from the log.
    Request::CheckVersion(OnAppServer_CheckVersionSuccess, OnAppServer_CheckVersionError, Answer::To(this), nullptr,
                          false);
}

UpdateDlg::~UpdateDlg()
{
    delete ui;
}

void UpdateDlg::OnAppServer_CheckVersionSuccess(const QVariantMap &result, void *context)
{
    const int type = result.value(QStringLiteral("type")).toInt();
    const QString updateUrl = result.value(QStringLiteral("updateUrl")).toString();
    const QString newestVersion = result.value(QStringLiteral("newestVersion")).toString();
    Q_UNUSED(newestVersion)
    if (type == 1) {
        Answer::Discard(context);
        return;
    }
    // The URL is captured by value because the result map is valid only during this call.
    Answer::Deliver<UpdateDlg>(context, [updateUrl](UpdateDlg *dlg) {
        dlg->m_updateUrl = updateUrl;
        dlg->m_downloader->download(QUrl(updateUrl, QUrl::TolerantMode), QString());
        // Nothing else can be done until the installer runs or the download failed.
        dlg->exec();
    });
}

void UpdateDlg::OnAppServer_CheckVersionError(int errorType, const QVariantMap &error, void *context)
{
    qDebug() << "check version error,errorType:" << errorType << "error:" << error;
    Answer::Discard(context);
}

void UpdateDlg::progress(int nPercentage)
{
    qDebug() << "progress:" << nPercentage;
    ui->progressBar->setValue(nPercentage);
}

void UpdateDlg::completed(QString path)
{
    qDebug().noquote() << QStringLiteral("completed at path:") + path;
    // Opens the downloaded file with the desktop's handler for it, then ends this process at once.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    TerminateCurrentProcess();
}

void UpdateDlg::error()
{
    qDebug() << "download install package fail";
    ShowCriticalBox(QStringLiteral("下载更新失败"), nullptr, QLatin1String(""));
    // Closing ends the exec() started in the version-check callback.
    close();
}

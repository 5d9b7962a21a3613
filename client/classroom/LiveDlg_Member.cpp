// The member tab of the room window.
#include "LiveDlg.h"

void LiveDlg::RequestRoomMemberList() {}
void LiveDlg::OnAppServer_RoomMemberListSuccess(const QVariantMap &, void *) {}
void LiveDlg::refreshMemberList() {}
void LiveDlg::AddMember(QVariantMap) {}
void LiveDlg::onMemberButtonClicked(QVariantMap, bool) {}

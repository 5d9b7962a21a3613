// Public interface of the Dalvenko live SDK: rooms, roles, messages, devices and video views.
//
// Threads: every callback runs on a thread of the SDK, never on the caller's. Synchronous
// calls (device lists, is...Open, volumes, getRenderKind) answer at once and never wait for
// the SDK thread, so they are safe inside a callback that blocks the SDK thread.
//
// Memory: SDK strings and vectors allocate through iliveMalloc/iliveFree, so objects that
// cross the library boundary are freed by the allocator that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#if defined(_WIN32)
#if defined(ILIVE_BUILDING)
#define ILIVE_API __declspec(dllexport)
#else
#define ILIVE_API __declspec(dllimport)
#endif
#else
#define ILIVE_API __attribute__((visibility("default")))
#endif

namespace ilive
{

ILIVE_API void *iliveMalloc(std::size_t size);
ILIVE_API void iliveFree(void *p);
ILIVE_API void iliveMemCpy(void *dst, const void *src, std::size_t size);
ILIVE_API std::size_t iliveStrLen(const char *s);

// A zero-terminated byte string (UTF-8 by convention) on the SDK's allocator.
class TStringBase
{
public:
    TStringBase() { assign("", 0); }
    TStringBase(const char *s) { assign(s ? s : "", s ? iliveStrLen(s) : 0); }
    TStringBase(const char *s, std::size_t len) { assign(s, len); }
    TStringBase(const TStringBase &o) { assign(o.m_data, o.m_size); }
    TStringBase(TStringBase &&o) noexcept : m_data(o.m_data), m_size(o.m_size)
    {
        o.m_data = nullptr;
        o.m_size = 0;
    }
    TStringBase &operator=(const TStringBase &o)
    {
        if (this != &o) {
            TStringBase copy(o);
            swap(copy);
        }
        return *this;
    }
    TStringBase &operator=(TStringBase &&o) noexcept
    {
        swap(o);
        return *this;
    }
    ~TStringBase() { iliveFree(m_data); }

    const char *c_str() const { return m_data ? m_data : ""; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool operator==(const TStringBase &o) const
    {
        if (m_size != o.m_size)
            return false;
        for (std::size_t i = 0; i < m_size; ++i)
            if (c_str()[i] != o.c_str()[i])
                return false;
        return true;
    }
    bool operator!=(const TStringBase &o) const { return !(*this == o); }
    void swap(TStringBase &o) noexcept
    {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
    }

private:
    void assign(const char *s, std::size_t len)
    {
        m_data = static_cast<char *>(iliveMalloc(len + 1));
        if (len)
            iliveMemCpy(m_data, s, len);
        m_data[len] = '\0';
        m_size = len;
    }

    char *m_data = nullptr;
    std::size_t m_size = 0;
};
typedef TStringBase String;

// A growable array on the SDK's allocator.
template <typename T> class Vector
{
public:
    Vector() = default;
    Vector(const Vector &o)
    {
        reserve(o.m_size);
        for (std::size_t i = 0; i < o.m_size; ++i)
            push_back(o.m_items[i]);
    }
    Vector &operator=(const Vector &o)
    {
        if (this != &o) {
            Vector copy(o);
            swap(copy);
        }
        return *this;
    }
    ~Vector()
    {
        clear();
        iliveFree(m_items);
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T &operator[](std::size_t i) { return m_items[i]; }
    const T &operator[](std::size_t i) const { return m_items[i]; }
    void push_back(const T &value)
    {
        if (m_size == m_capacity)
            reserve(m_capacity ? m_capacity * 2 : 4);
        new (m_items + m_size) T(value);
        ++m_size;
    }
    void clear()
    {
        for (std::size_t i = 0; i < m_size; ++i)
            m_items[i].~T();
        m_size = 0;
    }
    void swap(Vector &o) noexcept
    {
        std::swap(m_items, o.m_items);
        std::swap(m_size, o.m_size);
        std::swap(m_capacity, o.m_capacity);
    }

private:
    void reserve(std::size_t capacity)
    {
        if (capacity <= m_capacity)
            return;
        T *items = static_cast<T *>(iliveMalloc(capacity * sizeof(T)));
        for (std::size_t i = 0; i < m_size; ++i) {
            new (items + i) T(std::move(m_items[i]));
            m_items[i].~T();
        }
        iliveFree(m_items);
        m_items = items;
        m_capacity = capacity;
    }

    T *m_items = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// ---- messages -------------------------------------------------------------------------

enum E_MessageElemType {
    TEXT = 0,
    CUSTOM = 1,
};

class ILIVE_API MessageElem
{
public:
    virtual ~MessageElem() = default;
    virtual E_MessageElemType type() const = 0;
    virtual MessageElem *clone() const = 0;
};

class ILIVE_API MessageTextElem : public MessageElem
{
public:
    MessageTextElem() = default;
    explicit MessageTextElem(const String &text) : content(text) {}
    E_MessageElemType type() const override { return TEXT; }
    MessageElem *clone() const override { return new MessageTextElem(*this); }

    String content;
};

class ILIVE_API MessageCustomElem : public MessageElem
{
public:
    MessageCustomElem() = default;
    MessageCustomElem(const String &d, const String &e) : data(d), ext(e) {}
    E_MessageElemType type() const override { return CUSTOM; }
    MessageElem *clone() const override { return new MessageCustomElem(*this); }

    String data; // the payload
    String ext;  // a tag that tells receivers what the payload is
};

// One instant message. Owns its elements; copies are deep.
class Message
{
public:
    Message() = default;
    Message(const Message &o) : sender(o.sender)
    {
        for (std::size_t i = 0; i < o.elems.size(); ++i)
            elems.push_back(o.elems[i]->clone());
    }
    Message &operator=(const Message &o)
    {
        if (this != &o) {
            Message copy(o);
            sender.swap(copy.sender);
            elems.swap(copy.elems);
        }
        return *this;
    }
    ~Message()
    {
        for (std::size_t i = 0; i < elems.size(); ++i)
            delete elems[i];
    }

    String sender;               // stamped by the relay on delivery; ignored when sending
    Vector<MessageElem *> elems; // owned
};

// ---- devices and video ----------------------------------------------------------------

struct Device {
    String id;
    String name;
};
typedef Vector<Device> DeviceList;

enum E_VideoSrc {
    VIDEO_SRC_NONE = 0,
    VIDEO_SRC_CAMERA = 1,
    VIDEO_SRC_SCREEN = 2,
    VIDEO_SRC_MEDIA = 3,
};

enum E_ColorFormat {
    COLOR_FORMAT_RGB32 = 0, // 0xffRRGGBB per pixel, rows tightly packed
    COLOR_FORMAT_I420 = 8,  // planar Y, U, V
};

struct VideoFrame {
    String identifier; // user id of the source
    E_VideoSrc srcType = VIDEO_SRC_NONE;
    uint32_t width = 0;
    uint32_t height = 0;
    E_ColorFormat colorFormat = COLOR_FORMAT_RGB32;
    const uint8_t *data = nullptr; // valid only during the callback
    uint32_t dataSize = 0;
};

enum E_DeviceOperationType {
    OPERATION_OPEN_CAMERA = 1,
    OPERATION_CLOSE_CAMERA = 2,
    OPERATION_OPEN_MIC = 5,
    OPERATION_CLOSE_MIC = 6,
    OPERATION_OPEN_PLAYER = 7,
    OPERATION_CLOSE_PLAYER = 8,
    OPERATION_OPEN_SCREEN_SHARE = 9,
    OPERATION_CLOSE_SCREEN_SHARE = 10,
};

enum E_EndpointEventId {
    EVENT_ENDPOINT_ENTER = 1,
    EVENT_ENDPOINT_EXIT = 2,
    EVENT_CAMERA_VIDEO_ON = 3,
    EVENT_CAMERA_VIDEO_OFF = 4,
    EVENT_AUDIO_ON = 5,
    EVENT_AUDIO_OFF = 6,
    EVENT_SCREEN_VIDEO_ON = 7,
    EVENT_SCREEN_VIDEO_OFF = 8,
    // The link to the relay dropped while in a room: the SDK is reconnecting, the own role is
    // "Guest" until further notice and nothing is published. ids: the own user id.
    EVENT_RECONNECTING = 100,
    // Back in the room as "Guest" after EVENT_RECONNECTING; the room's member events follow as
    // after a join. ids: the own user id.
    EVENT_RECONNECTED = 101,
};

// Error codes handed to error callbacks, device operation callbacks and the disconnect listener.
enum E_ErrorCode {
    NO_ERR = 0,
    ERR_ROLE_BUSY = 1001, // a role change is already under way
    ERR_NOT_IN_ROOM = 1003,
    ERR_ROLE_FORBIDDEN = 1005,   // the current role may not do this (e.g. share the screen as "Guest")
    ERR_SCREEN_TAKEN = 1008,     // another member of the room already shares a screen
    ERR_DEVICE_NOT_FOUND = 1101, // no device with that id, or no device at all
    ERR_NOT_INITIALIZED = 6000,  // init() was not called
    ERR_NOT_LOGGED_IN = 6001,
    ERR_BAD_SIGNATURE = 6002, // the relay refused the user signature
    ERR_NETWORK = 6003,       // the relay cannot be reached or the connection was lost
    ERR_TIMEOUT = 6004,       // the relay did not answer in time
    ERR_INVALID_PARAM = 6005,
    ERR_USER_OFFLINE = 6006,   // the addressee of a one-to-one message is not signed in
    ERR_CANCELED = 6007,       // superseded by a newer login or logout
    ERR_FORCED_OFFLINE = 6008, // the same user signed in elsewhere
    // Refusals of the relay, which holds every member to the rights the classroom server gives.
    ERR_NO_SUCH_ROOM = 6010,      // no live uses this room number
    ERR_ROOM_FORBIDDEN = 6011,    // the user is neither the live's host nor a student of its classes
    ERR_LIVE_NOT_ON_AIR = 6012,   // students: the live is not on air; the host: the live has ended
    ERR_NOT_IN_SAME_ROOM = 6013,  // the addressee of a one-to-one message is not in the sender's room
    ERR_MESSAGE_TOO_LARGE = 6014, // over the size limit of its kind of message
    ERR_RATE_LIMITED = 6015,      // the sender used up its budget of requests or message bytes
};

// ---- callbacks ------------------------------------------------------------------------

typedef void (*SuccessCallback)(void *data);
typedef void (*ErrorCallback)(int code, const char *desc, void *data);
typedef void (*ForceOfflineCallback)();
typedef void (*MessageCallback)(const Message &msg, void *data);
typedef void (*VideoFrameCallback)(const VideoFrame *frame, void *data);
typedef void (*DeviceOperationCallback)(E_DeviceOperationType oper, int retCode, void *data);
typedef void (*DisconnectListener)(int reason, const char *desc, void *data);
typedef void (*MemberStatusListener)(E_EndpointEventId event, const Vector<String> &ids, void *data);
typedef void (*RoleChangedListener)(const char *userId, const char *role, void *data);
typedef void (*QualityListener)(uint32_t rttMs, void *data);

// Roles: "Guest" listens; "LiveGuest" may publish camera and microphone; "LiveMaster" hosts.
struct RoomOption {
    int32_t scenario = 1;             // 1: live lesson
    uint32_t roomId = 0;              // the room number
    String authBuffer;                // reserved
    bool autoRequestVideo = true;     // receive others' camera and screen without asking
    uint64_t authBits = ~uint64_t(1); // rights; bit 0 (create room) is for hosts
    String controlRole;               // the role to join with
    String privateMapKey;             // reserved
    bool enableHwDecode = true;
    bool enableHwEncode = true;
    bool enableHwScreenEncode = true;
    uint32_t heartbeatMs = 1000; // keep-alive period towards the relay
    DisconnectListener roomDisconnectListener = nullptr;
    MemberStatusListener memberStatusListener = nullptr;
    RoleChangedListener roleChangedListener = nullptr;
    QualityListener qualityListener = nullptr;
    void *data = nullptr; // handed to every listener
};

// ---- video views ----------------------------------------------------------------------

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct ViewParams {
    int32_t scaleMode = 2; // 2: fit inside, keep the aspect ratio
    bool visible = true;
    Rect area; // all zero: the whole window
    int32_t layer = 5;
};

// Draws video into a native window: the newest frame of the most recently added view, scaled to
// fit, on the background colour. init, addView, removeAllViews, uninit and destroy belong to the
// GUI thread; doRender may be called on any thread, also while uninit runs (it then draws
// nothing). Nothing may be called after destroy.
class iLiveRootView
{
public:
    virtual bool init(uintptr_t nativeWindow) = 0;
    virtual void setBackgroundColor(uint32_t argb) = 0;
    virtual bool addView(const String &identifier, E_VideoSrc srcType, const ViewParams &params, int options) = 0;
    virtual void removeAllViews(bool clearSurface) = 0;
    virtual bool doRender(const VideoFrame *frame) = 0;
    virtual int getRenderKind() const = 0; // 1: software renderer, wants COLOR_FORMAT_RGB32
    virtual void uninit() = 0;
    virtual void destroy() = 0; // deletes the view

protected:
    virtual ~iLiveRootView() = default;
};

// ---- the SDK --------------------------------------------------------------------------

class iLive
{
public:
    virtual int init(int appId, int accountType, bool imSupport) = 0; // 0 = ready

    virtual void setForceOfflineCallback(ForceOfflineCallback cb) = 0;
    virtual void setMessageCallback(MessageCallback cb, void *data) = 0;
    virtual void setLocalVideoCallback(VideoFrameCallback cb, void *data) = 0;
    virtual void setRemoteVideoCallback(VideoFrameCallback cb, void *data) = 0;
    virtual void setDeviceOperationCallback(DeviceOperationCallback cb, void *data) = 0;
    virtual void setVideoColorFormat(E_ColorFormat format) = 0;

    virtual void login(const char *userId, const char *userSig, SuccessCallback suc, ErrorCallback err, void *data) = 0;
    virtual void logout(SuccessCallback suc, ErrorCallback err, void *data) = 0;

    virtual void joinRoom(const RoomOption &option, SuccessCallback suc, ErrorCallback err, void *data) = 0;
    virtual void quitRoom(SuccessCallback suc, ErrorCallback err, void *data) = 0;
    virtual void changeRole(const char *role, SuccessCallback suc, ErrorCallback err, void *data) = 0;

    virtual void sendGroupMessage(const Message &msg, SuccessCallback suc, ErrorCallback err, void *data) = 0;
    virtual void sendC2CMessage(const char *dstUser, const Message &msg, SuccessCallback suc, ErrorCallback err,
                                void *data) = 0;

    virtual int getCameraList(DeviceList &list) = 0; // 0 = success
    virtual int getMicList(DeviceList &list) = 0;
    virtual int getPlayerList(DeviceList &list) = 0;

    // Outcomes arrive through the device operation callback.
    virtual void openCamera(const char *deviceId) = 0;
    virtual void closeCamera() = 0;
    virtual void openMic(const char *deviceId) = 0;
    virtual void closeMic() = 0;
    virtual void openPlayer(const char *deviceId) = 0;
    virtual void closePlayer() = 0;
    virtual void openScreenShare() = 0;
    virtual void closeScreenShare() = 0;

    virtual bool isCameraOpen() = 0;
    virtual bool isMicOpen() = 0;
    virtual bool isPlayerOpen() = 0;
    virtual bool isScreenShareOpen() = 0;

    virtual uint32_t getMicVolume() = 0; // 0 to 99
    virtual void setMicVolume(uint32_t volume) = 0;
    virtual uint32_t getPlayerVolume() = 0;
    virtual void setPlayerVolume(uint32_t volume) = 0;

protected:
    virtual ~iLive() = default;
};

ILIVE_API iLive *GetILive();
ILIVE_API iLiveRootView *iLiveCreateRootView();

} // namespace ilive

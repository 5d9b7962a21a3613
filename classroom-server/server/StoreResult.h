// What a store call gives back: its value, or the database's error. Every store method
// answers with one, so no failed read or write goes unnoticed by its caller.
#pragma once

#include <QString>

#include <utility>

struct Done {
};

template <typename T> class StoreResult
{
public:
    StoreResult(T value) : m_value(std::move(value)), m_ok(true) {}
    static StoreResult failure(const QString &error)
    {
        StoreResult result{T()};
        result.m_ok = false;
        result.m_error = error;
        return result;
    }
    // A failure of another result type carried on unchanged.
    template <typename U> static StoreResult failure(const StoreResult<U> &other) { return failure(other.error()); }

    bool ok() const { return m_ok; }
    const QString &error() const { return m_error; }
    const T &value() const { return m_value; }
    const T &operator*() const { return m_value; }
    const T *operator->() const { return &m_value; }

private:
    T m_value;
    bool m_ok = false;
    QString m_error;
};

using StoreStatus = StoreResult<Done>;

template <typename T> struct PageOf {
    QList<T> rows;
    int total = 0;
};

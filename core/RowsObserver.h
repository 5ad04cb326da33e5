// Lets whoever asked for a decode see the top of the picture before the whole of it: codecs that
// fill the rows from the top (JPEG, non-interlaced PNG, bottom-up BMP read from its end) report
// how many are final, so a viewer can show them while the rest is decoded.
#pragma once

#include <cstdint>

class CDibImage;

class CRowsObserver {
public:
    virtual ~CRowsObserver() = default;
    // The codec's image has its final header and palette and its top `rows` rows (counted from
    // the top of the picture) are final; the rest may still change. Called on the thread that
    // decodes those rows, never from two threads at once; the image must not be kept.
    virtual void TopRowsDecoded(const CDibImage& image, int32_t rows) = 0;
};

// The observer of decodes started on the calling thread; null when there is none.
CRowsObserver* CurrentRowsObserver();

// Makes observer the calling thread's observer for the guard's lifetime.
class CObserveRows {
public:
    explicit CObserveRows(CRowsObserver* observer);
    ~CObserveRows();
    CObserveRows(const CObserveRows&) = delete;
    CObserveRows& operator=(const CObserveRows&) = delete;

private:
    CRowsObserver* m_previous;
};

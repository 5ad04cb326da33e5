/* Drops files on an X window the way a file manager does, through the XDND protocol: enter,
 * position, drop, then hands over the text/uri-list when the target asks for the selection and
 * waits for its "finished" message.
 *
 * Usage: lumacrest_xdnd_drop WINDOW ROOT_X ROOT_Y FILE...
 * Exit status: 0 the target accepted and finished the drop, 1 it refused or timed out, 2 usage.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kTimeoutMs = 10000 };

/* State of one drag, filled by main and passed to each step. uris is owned by main, which frees it
   after Run returns. */
typedef struct {
    Display* dpy;
    Window source;
    Window target;
    Atom aware, enter, position, status, drop, finished, selection, actionCopy, uriList;
    char* uris;
} Drag;

static long long NowMs(void)
{
    struct timespec ts;
    /* The monotonic clock keeps deadlines right even if the system time is changed during the
       wait. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Waits for the next event up to the deadline; 0 when the time is up. */
static int NextEvent(Display* dpy, XEvent* event, long long deadline)
{
    /* Events that Xlib has already read sit in its queue and would not wake poll, so the queue is
       asked first. The loop repeats after poll because it may return without a complete event. */
    while (!XPending(dpy)) {
        const long long left = deadline - NowMs();
        if (left <= 0)
            return 0;
        struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, (int)left);
    }
    XNextEvent(dpy, event);
    return 1;
}

static void SendMessage(Drag* d, Atom type, long l1, long l2, long l3, long l4)
{
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.display = d->dpy;
    ev.xclient.window = d->target;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    /* The source window comes first in each message, so callers pass only the other four values. */
    ev.xclient.data.l[0] = (long)d->source;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    /* With an empty event mask the server delivers to the client that created the target window. */
    XSendEvent(d->dpy, d->target, False, NoEventMask, &ev);
    XFlush(d->dpy);
}

/* A server timestamp: the time of a property change on our own window. */
static Time ServerTime(Drag* d)
{
    XEvent ev;
    const unsigned char none = 0;
    /* Appending zero bytes leaves the property's content alone but still raises PropertyNotify,
       provided main has selected PropertyChangeMask on the window. */
    XChangeProperty(d->dpy, d->source, d->uriList, XA_STRING, 8, PropModeAppend, &none, 0);
    XFlush(d->dpy);
    const long long deadline = NowMs() + kTimeoutMs;
    /* Other events read here are discarded, so this has to run before the drag starts, when no
       answer from the target can be lost. On a timeout the result is CurrentTime. */
    while (NextEvent(d->dpy, &ev, deadline))
        if (ev.type == PropertyNotify && ev.xproperty.window == d->source)
            return ev.xproperty.time;
    return CurrentTime;
}

static void AnswerSelection(Drag* d, const XSelectionRequestEvent* req)
{
    XEvent reply;
    memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req->requestor;
    reply.xselection.selection = req->selection;
    reply.xselection.target = req->target;
    reply.xselection.time = req->time;
    /* None tells the requestor it was refused. It is replaced only after the data has been stored,
       so an unknown selection or type still gets an answer. */
    reply.xselection.property = None;
    if (req->selection == d->selection && req->target == d->uriList) {
        /* Older requestors may leave the property None; the target atom then serves as its name. */
        const Atom property = req->property != None ? req->property : req->target;
        XChangeProperty(d->dpy, req->requestor, property, d->uriList, 8, PropModeReplace,
                        (const unsigned char*)d->uris, (int)strlen(d->uris));
        reply.xselection.property = property;
    }
    XSendEvent(d->dpy, req->requestor, False, NoEventMask, &reply);
    XFlush(d->dpy);
}

/* file:// URIs of the files, each ending in CR LF; bytes outside the unreserved set are escaped. */
static char* UriList(int count, char** files)
{
    /* Worst case: one byte for the terminator, and for each file the prefix, three characters per
       byte and CR LF. The path "/a b" reserves 7 + 12 + 2 = 21 and uses 7 + 6 + 2 = 15, as only
       the space grows, to %20. */
    size_t size = 1;
    for (int i = 0; i < count; i++)
        size += strlen("file://") + 3 * strlen(files[i]) + 2;
    char* out = malloc(size);
    if (!out)
        return NULL;
    char* p = out;
    for (int i = 0; i < count; i++) {
        p += sprintf(p, "file://");
        for (const unsigned char* c = (const unsigned char*)files[i]; *c; c++) {
            if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                strchr("/-_.~", *c))
                *p++ = (char)*c;
            else
                p += sprintf(p, "%%%02X", *c);
        }
        *p++ = '\r';
        *p++ = '\n';
    }
    *p = '\0';
    return out;
}

static int Run(Drag* d, int x, int y)
{
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* value = NULL;
    if (XGetWindowProperty(d->dpy, d->target, d->aware, 0, 1, False, AnyPropertyType, &type, &format, &items,
                           &after, &value) != Success || !value || items == 0) {
        fprintf(stderr, "target window is not XDND aware\n");
        if (value)
            XFree(value);
        return 1;
    }
    /* Xlib returns 32-bit properties as an array of long, whatever the size of long. The lower of
       the target's version and 5 is used. */
    long version = *(long*)value;
    XFree(value);
    if (version > 5)
        version = 5;

    /* One timestamp serves the ownership, position and drop messages, so the target can request
       the selection as of that moment. */
    const Time time = ServerTime(d);
    XSetSelectionOwner(d->dpy, d->selection, d->source, time);
    /* The version goes into the top byte, so 5 becomes 0x05000000. The clear lowest bit says that
       the types fit in the message itself; here there is one. */
    SendMessage(d, d->enter, version << 24, (long)d->uriList, 0, 0);
    /* Root coordinates share one value: 300, 200 becomes 300 * 65536 + 200 = 19661000. The mask
       keeps a negative y from overwriting x. */
    SendMessage(d, d->position, 0, ((long)x << 16) | (y & 0xffff), (long)time, (long)d->actionCopy);

    XEvent ev;
    int dropped = 0;
    /* One deadline covers the whole exchange from status to finish; it is not renewed by each
       event. */
    const long long deadline = NowMs() + kTimeoutMs;
    while (NextEvent(d->dpy, &ev, deadline)) {
        /* Answered before as well as after the drop, since a target may look at the data before it
           accepts. */
        if (ev.type == SelectionRequest) {
            AnswerSelection(d, &ev.xselectionrequest);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == d->status && !dropped) {
            /* Bit 0 of the status says whether the target would take the drop. On refusal the
               leave message ends the drag on its side. */
            if (!(ev.xclient.data.l[1] & 1)) {
                fprintf(stderr, "target refused the drop\n");
                SendMessage(d, XInternAtom(d->dpy, "XdndLeave", False), 0, 0, 0, 0);
                return 1;
            }
            SendMessage(d, d->drop, 0, (long)time, 0, 0);
            /* Further status messages are ignored from here on, so the drop is sent once. The flag
               also picks the timeout message below. */
            dropped = 1;
        } else if (ev.type == ClientMessage && ev.xclient.message_type == d->finished) {
            return 0;
        }
    }
    fprintf(stderr, dropped ? "no XdndFinished from the target\n" : "no XdndStatus from the target\n");
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s WINDOW ROOT_X ROOT_Y FILE...\n", argv[0]);
        return 2;
    }
    Drag d;
    memset(&d, 0, sizeof d);
    d.dpy = XOpenDisplay(NULL);
    if (!d.dpy) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    /* Base 0 accepts the window id in decimal or as 0x hexadecimal. */
    d.target = (Window)strtoul(argv[1], NULL, 0);
    d.source = XCreateSimpleWindow(d.dpy, DefaultRootWindow(d.dpy), 0, 0, 1, 1, 0, 0, 0);
    /* Needed by ServerTime. Client messages and selection requests arrive without being selected. */
    XSelectInput(d.dpy, d.source, PropertyChangeMask);
    d.aware = XInternAtom(d.dpy, "XdndAware", False);
    d.enter = XInternAtom(d.dpy, "XdndEnter", False);
    d.position = XInternAtom(d.dpy, "XdndPosition", False);
    d.status = XInternAtom(d.dpy, "XdndStatus", False);
    d.drop = XInternAtom(d.dpy, "XdndDrop", False);
    d.finished = XInternAtom(d.dpy, "XdndFinished", False);
    d.selection = XInternAtom(d.dpy, "XdndSelection", False);
    d.actionCopy = XInternAtom(d.dpy, "XdndActionCopy", False);
    d.uriList = XInternAtom(d.dpy, "text/uri-list", False);
    d.uris = UriList(argc - 4, argv + 4);
    const int rc = d.uris ? Run(&d, atoi(argv[2]), atoi(argv[3])) : 1;
    free(d.uris);
    XDestroyWindow(d.dpy, d.source);
    XCloseDisplay(d.dpy);
    return rc;
}

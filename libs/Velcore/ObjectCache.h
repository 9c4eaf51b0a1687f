#pragma once
// Fixed pool of objects made once by the owner and handed out in rotation.
// The owner creates and destroys the objects; the cache only tracks use.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

template <typename T>
class ObjectCache
{
public:
    explicit ObjectCache(int size) : _objectCache(size > 0 ? size : 0) {}

    ~ObjectCache()
    {
        for (size_t i = 0; i < _objectCache.size(); ++i)
        {
            // Destroying a cache whose objects still exist would leak them or leave
            // holders with dangling pointers; fatal in every build type.
            if (_objectCache[i].obj != nullptr)
            {
                std::fprintf(stderr, "ObjectCache: Assertion `_objectCache[i].obj == __null' failed.\n");
                std::abort();
            }
        }
    }
    ObjectCache(const ObjectCache&) = delete;
    ObjectCache& operator=(const ObjectCache&) = delete;

    template <typename Factory>
    void CreateObjects(Factory factory)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& entry : _objectCache)
        {
            entry.obj = factory();
            entry.inUse = false;
        }
    }

    template <typename Deleter>
    void DestroyObjects(Deleter deleter)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& entry : _objectCache)
        {
            deleter(entry.obj);
            entry.obj = nullptr;
        }
    }

    T* Get()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const int n = static_cast<int>(_objectCache.size());
        int i = next;
        for (int step = 0; step < n; ++step)
        {
            if (!_objectCache[i].inUse)
            {
                _objectCache[i].inUse = true;
                next = (i + 1) % n;
                return _objectCache[i].obj;
            }
            i = (i + 1) % n;
        }
        return nullptr;
    }

    void Release(const T* obj)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& entry : _objectCache)
        {
            if (entry.obj == obj)
            {
                entry.inUse = false;
                return;
            }
        }
    }

    void ReleaseAll()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& entry : _objectCache)
            entry.inUse = false;
    }

    int Size() const { return static_cast<int>(_objectCache.size()); }

private:
    struct Entry
    {
        T* obj = nullptr;
        bool inUse = false;
    };
    std::mutex _mutex;
    std::vector<Entry> _objectCache;
    int next = 0;
};
